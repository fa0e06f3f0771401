/*
 * Starts a Python HTTP helper, optionally with a certificate and key for HTTPS, as a child
 * process. The child's standard input and output are connected to pipes. The first line the helper
 * prints is taken as its port and turned into url_. The destructor closes the input pipe, which
 * ends the server, then waits for the child.
 */
#include "http_server.h"

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

bool HttpServer::start(const std::string &root, const std::string &log, const std::string &certificate,
                       const std::string &key)
{
    // The in pipe feeds the child's standard input and the out pipe carries its standard output.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return false;
    std::string script = std::string(RASK_SOURCE_DIR) + "/tests/helpers/http_server.py";
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        if (certificate.empty())
            execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(), log.c_str(), (char *)nullptr);
        else
            execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(), log.c_str(), certificate.c_str(),
                  key.c_str(), (char *)nullptr);
        // Reached only when execl fails; _exit skips the parent's atexit handlers and stdio
        // flushing in the child.
        _exit(127);
    }
    close(in[0]);
    // Closing the parent's copy of the write end lets fgets see end-of-file if the child dies
    // before printing a port.
    close(out[1]);
    to_server_ = in[1];
    char port[32] = "";
    FILE *f = fdopen(out[0], "r");
    bool started = f && fgets(port, sizeof port, f);
    if (f)
        fclose(f);
    if (started)
        url_ = (certificate.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
               std::string(port, strcspn(port, "\n"));
    return started;
}

HttpServer::~HttpServer()
{
    /* the server ends when its standard input closes */
    if (to_server_ >= 0)
        close(to_server_);
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
}

} // namespace testutil

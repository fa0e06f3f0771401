/*
 * Process, file and machine helpers for the tests. run forks a program with a pipe for each
 * standard stream and polls them until both outputs close or the deadline passes, then reaps it;
 * its environment comes from build_env. TempDir makes a unique folder and removes it with its
 * contents when destroyed. The file helpers read, write, concatenate and list files, and the
 * remaining functions locate helpers and sources and describe the machine.
 */
#include "testutil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log.h"

extern char **environ;

namespace testutil {

// The layers apply in order: the inherited environment (unless clear_env), the OMP default,
// removals from unset, then env, so a name found in both unset and env ends with env's value; the
// map keeps names unique and sorted.
static std::vector<std::string> build_env(const RunOptions &opts)
{
    std::map<std::string, std::string> vars;
    if (!opts.clear_env) {
        for (char **e = environ; *e; ++e) {
            const char *eq = strchr(*e, '=');
            if (eq)
                vars[std::string(*e, (size_t)(eq - *e))] = eq + 1;
        }
    }
    /* rpmbuild's worker threads spin while they wait for work, on every
       processor they find idle: beside other tests and builds they take
       the processors that those need, and wait no faster for it */
    if (!opts.clear_env)
        vars.emplace("OMP_WAIT_POLICY", "PASSIVE");
    for (const auto &u : opts.unset)
        vars.erase(u);
    for (const auto &kv : opts.env)
        vars[kv.first] = kv.second;
    std::vector<std::string> out;
    for (const auto &kv : vars)
        out.push_back(kv.first + "=" + kv.second);
    return out;
}

RunResult run(const std::vector<std::string> &argv, const RunOptions &opts)
{
    RunResult result;
    int in[2], out[2], err[2];
    // Close-on-exec keeps these pipe ends out of the executed program; dup2 clears the flag only
    // on descriptors 0 to 2.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // Everything the child needs is built before fork, so the child only duplicates descriptors,
    // changes folder and execs.
    std::vector<std::string> envs = build_env(opts);
    std::vector<char *> cargv, cenv;
    for (const auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto &e : envs)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A process group of its own lets the timeout kill the program's children along with it.
        setpgid(0, 0);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
            _exit(126);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // With SIGPIPE ignored, writing input to a child that already exited fails with EPIPE instead
    // of ending the test process; the setting persists for the whole process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (opts.input.empty()) {
        // With no input the child reads end of input at once.
        close(in[1]);
        in[1] = -1;
    }
    time_t deadline = time(nullptr) + opts.timeout_seconds;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        struct pollfd fds[3];
        int n = 0;
        int oi = -1, ei = -1, ii = -1;
        if (out_open) { fds[n] = {out[0], POLLIN, 0}; oi = n++; }
        if (err_open) { fds[n] = {err[0], POLLIN, 0}; ei = n++; }
        if (in[1] >= 0) { fds[n] = {in[1], POLLOUT, 0}; ii = n++; }
        // The deadline is counted in whole seconds, so the real limit can fall up to a second
        // short.
        int left = (int)(deadline - time(nullptr));
        if (left <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        int rc = poll(fds, (nfds_t)n, left * 1000);
        // An interrupted poll is retried; a poll that times out loops back to the deadline check,
        // which then kills the group.
        if (rc < 0 && errno == EINTR)
            continue;
        char buf[65536];
        // Any event, POLLHUP included, triggers a read; a read of 0 marks the stream closed.
        if (oi >= 0 && fds[oi].revents) {
            ssize_t r = read(out[0], buf, sizeof buf);
            if (r <= 0) out_open = false; else result.out.append(buf, (size_t)r);
        }
        if (ei >= 0 && fds[ei].revents) {
            ssize_t r = read(err[0], buf, sizeof buf);
            if (r <= 0) err_open = false; else result.err.append(buf, (size_t)r);
        }
        if (ii >= 0 && fds[ii].revents) {
            ssize_t w = write(in[1], opts.input.data() + written, opts.input.size() - written);
            if (w > 0) written += (size_t)w;
            // Closing once everything is written, or when the child closed its input, lets the
            // child see end of input.
            if (w < 0 || written == opts.input.size()) { close(in[1]); in[1] = -1; }
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // If the status is neither an exit nor a signal, result.status keeps its default of -1.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the XXXXXX and creates the folder with
    // mode 0700.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/rask-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // chmod runs first so that folders a test left unreadable or unwritable can still be removed;
    // failures are ignored.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    int rc = system(cmd.c_str());
    (void)rc;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields an empty string.
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content, int mode)
{
    {
        // The inner scope flushes and closes the stream before chmod, so the mode applies to the
        // finished file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    chmod(path.c_str(), (mode_t)mode);
}

void concat_files(const std::string &path, const std::vector<std::string> &parts, int mode)
{
    // The final chmod sets the requested mode whatever the umask.
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        throw std::runtime_error("concat_files: cannot write " + path);
    for (const std::string &part : parts) {
        int in = open(part.c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = in >= 0;
        // n starts at 1 to enter the loop; copy_file_range copies up to 1 GiB per call, advancing
        // the file offsets, and returns 0 at end of input.
        for (ssize_t n = 1; ok && n > 0;) {
            n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            // The fallback loop reads to the end, leaving n at 0 or -1, and a short write clears
            // ok.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL)) {
                /* no copy between these file systems: read and write */
                char buf[1 << 16];
                while ((n = read(in, buf, sizeof buf)) > 0)
                    ok = write(out, buf, (size_t)n) == n && ok;
            }
            // Any other copy error, or a failed read in the fallback, fails the part; the partial
            // file is left at path.
            ok = ok && n >= 0;
        }
        if (in >= 0)
            close(in);
        if (!ok) {
            close(out);
            throw std::runtime_error("concat_files: cannot copy " + part + " into " + path);
        }
    }
    close(out);
    chmod(path.c_str(), (mode_t)mode);
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // lstat counts a dangling symbolic link as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string folder_entries(const std::string &path)
{
    std::vector<std::string> names;
    // A missing folder yields "".
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names)
        out += n + "\n";
    return out;
}

LogCapture::LogCapture(const TempDir &dir) : path(dir.file("test.log"))
{
    log_init(path.c_str());
}

LogCapture::~LogCapture()
{
    log_disable();
}

std::vector<std::string> xvfb_run_argv(const std::string &server_options)
{
    std::vector<std::string> argv = {"/bin/bash", std::string(RASK_SOURCE_DIR) + "/tests/support/virtual_display.sh"};
    if (!server_options.empty())
        argv.insert(argv.end(), {"-s", server_options});
    return argv;
}

std::string helper_path(const std::string &name)
{
#ifdef RASK_HELPER_DIR
    // A defined RASK_HELPER_DIR takes the place of the build tree's tests folder.
    return std::string(RASK_HELPER_DIR) + "/" + name;
#else
    return std::string(RASK_BINARY_DIR) + "/tests/" + name;
#endif
}

bool machine_is_x86_64()
{
    struct utsname u;
    return uname(&u) == 0 && strcmp(u.machine, "x86_64") == 0;
}

bool runs_under_emulator(pid_t pid)
{
    char exe[4096];
    // readlink writes no terminating zero, so one byte is kept free; a process that is gone or
    // unreadable gives false.
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0)
        return false;
    exe[n] = '\0';
    // Under user-mode qemu, /proc/<pid>/exe names the emulator, such as qemu-i386.
    return strstr(exe, "qemu-") != nullptr;
}

std::vector<std::string> source_files()
{
    const std::string root = RASK_SOURCE_DIR;
    std::vector<std::string> files = {root + "/main.cpp"};
    // Only the top level of each folder is scanned, and missing folders are skipped.
    for (const char *folder : {"src", "gui", "cli", "wizard"}) {
        DIR *d = opendir((root + "/" + folder).c_str());
        if (!d)
            continue;
        while (struct dirent *e = readdir(d)) {
            std::string leaf = e->d_name;
            for (const char *suffix : {".cpp", ".h", ".c"})
                if (leaf.size() > strlen(suffix) && leaf.compare(leaf.size() - strlen(suffix), std::string::npos, suffix) == 0)
                    files.push_back(root + "/" + folder + "/" + leaf);
        }
        closedir(d);
    }
    // Sorting makes the list independent of readdir order.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace testutil

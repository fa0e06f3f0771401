#ifndef RASK_TESTUTIL_H
#define RASK_TESTUTIL_H

#include <map>
#include <string>
#include <vector>

namespace testutil {

struct RunResult {
    int status = -1;       /* exit status, or 128 + signal */
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;
    std::map<std::string, std::string> env;    /* added or replaced */
    std::vector<std::string> unset;            /* removed from the environment */
    bool clear_env = false;
    std::string input;                         /* standard input; closed after */
    int timeout_seconds = 120;
};

/* Starts argv[0] with the arguments, collects its output and status. */
RunResult run(const std::vector<std::string> &argv, const RunOptions &opts = RunOptions());

/* A private temporary folder, removed with everything in it. */
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
/* The names in a folder but . and .., sorted, one a line ("" when it is
   empty or missing): "ls -A" without a shell to start. */
std::string folder_entries(const std::string &path);

/* The programs' own source files (main.cpp, and src, gui, cli and wizard),
   sorted, where the build found them: for tests that scan the code. */
std::vector<std::string> source_files();

/* Sends the log to a file of the test's own folder while it lives. */
struct LogCapture {
    std::string path;
    explicit LogCapture(const TempDir &dir);
    ~LogCapture();
    std::string text() const { return file_exists(path) ? read_file(path) : ""; }
    bool has(const std::string &s) const { return text().find(s) != std::string::npos; }
};
void write_file(const std::string &path, const std::string &content, int mode = 0644);
/* A file made of the given files one after another (a program and the
   store appended to it), copied by the kernel: a program of many megabytes
   is never held in memory. Throws when one cannot be read or written. */
void concat_files(const std::string &path, const std::vector<std::string> &parts, int mode = 0755);
std::string helper_path(const std::string &name);

/* The start of a command line that runs the command appended to it on a
   virtual X server of its own (tests/support/virtual_display.sh): one
   1024x768 screen on a free display that the server picks, a key only the
   command holds, no reset when the last client leaves; the server ends
   with the command. server_options are added to the server's. */
std::vector<std::string> xvfb_run_argv(const std::string &server_options = "");
/* Whether the kernel reports a 64-bit x86 machine to this process, as it
   does to the programs under test (the i386 emulator reports i686). */
bool machine_is_x86_64();
/* Whether the process runs under the user-mode emulator (the i386 build's
   tests here): the kernel then names the emulator as its program. */
bool runs_under_emulator(pid_t pid);

} // namespace testutil

#endif

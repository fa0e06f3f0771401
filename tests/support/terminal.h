#ifndef RASK_TEST_TERMINAL_H
#define RASK_TEST_TERMINAL_H

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

namespace testutil {

/* A program on a pseudo-terminal, driven as a user at a keyboard would. */
class Pty {
  public:
    Pty(const std::vector<std::string> &argv, const std::string &cwd = "",
        const std::map<std::string, std::string> &env = {}, bool ignore_hangup = false);
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    /* Waits until text appears after what earlier calls matched; false on
       timeout or end of output. */
    bool expect(const std::string &text, int timeout_ms = 15000);
    /* Everything shown since the last match. */
    std::string pending() const { return seen_.substr(mark_); }
    const std::string &seen() const { return seen_; }
    void send(const std::string &keys);
    void signal(int signo);
    /* Closes the terminal as a dropped connection would; the program, which
       then reads the end of its input, is still waited for. */
    void hang_up();
    /* The terminal's modes, also once the program has ended; false when
       they cannot be read. */
    bool modes(struct termios *out) const;
    /* The exit status (128 + signal when killed); -1 on timeout. */
    int wait(int timeout_ms = 15000);
    pid_t pid() const { return pid_; }

  private:
    bool pump(int timeout_ms);
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
    std::string seen_;
    size_t mark_ = 0;
};

} // namespace testutil

#endif

#ifndef RASK_SRC_RASK_INSTALL_H
#define RASK_SRC_RASK_INSTALL_H

#include "rask/rask_install.h"

#ifdef __cplusplus
#include <signal.h>

#include <string>

/* The interrupt is ignored while a loop runs; the program's own handler is
   put back however the loop ends. */
class rask_sigint_ignored {
  public:
    rask_sigint_ignored();
    ~rask_sigint_ignored() { restore(); }
    rask_sigint_ignored(const rask_sigint_ignored &) = delete;
    rask_sigint_ignored &operator=(const rask_sigint_ignored &) = delete;
    void restore();

  private:
    struct sigaction old_;
    bool active_ = false;
};

/* The text with its references expanded ("" for none). */
std::string rask_expand(session_t *session, const std::string &text);

/* The verdict of a component's result code. */
enum class rask_verdict { done, warning, failed };

/* Codes 0 and 10 are done, 1 to 150 a warning, 151 and above an error. A
   provider (rpm or the non-RPM route) that gives anything but 0, a command
   that could not run (-1) or was killed by a signal (also as the shell
   reports it, 129 to 192) are errors. */
rask_verdict rask_classify(int code, bool provider, bool signaled);

/* The console line before an item: "<installing> <name> <component>...". */
void rask_print_item_start(session_t *session, const char *verb_id, const component_t *component);
#endif

#endif

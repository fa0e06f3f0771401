#ifndef RASK_SRC_COMMANDLINE_H
#define RASK_SRC_COMMANDLINE_H
#include "rask/commandline.h"

#ifdef __cplusplus
#include <string>
#include <vector>

/* parse_command_line; on a malformed command line *bad (when given) names
   the argument that made it so: an option's name without its dashes and
   value, or a stray word as written. */
int commandline_parse(int argc, char **argv, session_t *cmdline, std::string *bad);

/* Whether the run's command line gave the option name with a value, as
   commandline_merge saw it (whatever the session then held): *value gets
   it. A package's or an answer file's value of the same name is not the
   command line's. */
bool commandline_value(const char *name, std::string *value);

/* Refuses an option: "Error: invalid option -- NAME" on standard error, the
   cause in a line of its own when given, and the help text, as for an
   option that the rules do not allow. -1. */
int commandline_reject(session_t *session, const char *name, const char *cause = nullptr);

/* Refuses (commandline_reject) a password given on the command line (a
   hidden option whose name holds PASSWORD) with a line break in it: it
   would reach su or sudo cut at the break. 0, or -1 once refused. */
int commandline_check_passwords(session_t *session, session_t *cmdline);

/* Refuses a value given on the command line that silent_entry_refusal
   refuses (an engine's own folder with a character a command could not
   carry, a word that is none of those its key takes), with one line on
   standard error naming the option and why; a word taken in another letter
   case is kept as the engine spells it. 0, or -1 once refused. */
int commandline_check_values(session_t *session, session_t *cmdline);

/* Whether CMD_OPTS_DEF allows an option of that name. */
bool commandline_is_option(session_t *session, const std::string &name);

/* The names CMD_OPTS_DEF allows (none when it is not set or cannot be read). */
std::vector<std::string> commandline_option_names(session_t *session);
#endif

#endif

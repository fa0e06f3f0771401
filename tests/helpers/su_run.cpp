/* Runs the "run as another user" action the way a package step does:
   su_run LOG LOGIN TEMP_FOLDER COMMAND, the password as the first line of
   standard input (never an argument); what follows it to the end, when
   anything does, is the value of the hidden property __HIDE__SU_VALUE.
   Standard input is then /dev/null, so nothing can wait on it. The
   environment's SU_START_TIMEOUT, when set, becomes that property. Prints
   the outcome properties. With SU_RUN_TERMINAL in the environment it
   calls the terminal runner instead and prints its result. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "env.h"
#include "log.h"
#include "session.h"
#include "sushell.h"

static std::string show(session_t *s, const char *name)
{
    char *v = env_get_string(s, name);
    std::string out = v ? v : "<null>";
    free(v);
    return out;
}

int main(int argc, char **argv)
{
    if (argc != 5)
        return 64;
    std::string password;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        password.push_back(c);
    std::string hidden;
    while (read(STDIN_FILENO, &c, 1) == 1)
        hidden.push_back(c);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);

    log_init(argv[1]);
    /* the C interface's terminal runner, as a plug-in calls it */
    if (getenv("SU_RUN_TERMINAL")) {
        printf("result=%d\n", su_execute_command_forkpty(argv[2], password.c_str(), argv[4]));
        return 0;
    }
    static session_t session;
    env_init(&session);
    env_set_string(&session, "log_file", argv[1]);
    env_set_string(&session, "SU_LOGIN", argv[2]);
    env_set_string(&session, "TEMP_FOLDER", argv[3]);
    env_set_string(&session, "SU_COMMAND", argv[4]);
    env_set_string(&session, "__HIDE__SU_PASSWORD", password.c_str());
    if (const char *limit = getenv("SU_START_TIMEOUT"))
        env_set_string(&session, "SU_START_TIMEOUT", limit);
    if (!hidden.empty())
        env_set_string(&session, "__HIDE__SU_VALUE", hidden.c_str());
    int result = shell_execute_command(&session);
    printf("result=%d AUTH_STATUS=%s WINDOW_VISIBILITY=%s RASK_EXIT_CODE=%s\n", result,
           show(&session, "AUTH_STATUS").c_str(), show(&session, "WINDOW_VISIBILITY").c_str(),
           show(&session, "RASK_EXIT_CODE").c_str());
    env_free(&session.env);
    return 0;
}

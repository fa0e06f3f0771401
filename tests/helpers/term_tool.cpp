/* Runs the terminal functions for the tests that drive it through a
   pseudo-terminal: term_tool width | dashes | print TEXT | read [LOG] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "log.h"
#include "utils.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (strcmp(argv[1], "width") == 0) {
        printf("%d\n", get_window_width());
    } else if (strcmp(argv[1], "dashes") == 0) {
        print_dashes();
    } else if (strcmp(argv[1], "print") == 0 && argc > 2) {
        if (argc > 3)
            log_init(argv[3]);
        print_string("%s", argv[2]);
    } else if (strcmp(argv[1], "read") == 0) {
        if (argc > 2)
            log_init(argv[2]);
        char *path = read_path();
        struct termios t;
        int canon = tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ICANON) ? 1 : 0;
        printf("\nRESULT[%s] CANON=%d\n", path ? path : "(null)", canon);
        free(path);
    } else {
        return 2;
    }
    fflush(stdout);
    return 0;
}

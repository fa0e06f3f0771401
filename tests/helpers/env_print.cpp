/* Writes the environment this process received, each entry followed by one
   NUL byte. A program of this build may see its environment in another order
   than its parent passed it (the 32-bit programs run under an emulator that
   hands it over reversed); the tests compare dumps against this. */
#include <stdio.h>

extern char **environ;

int main()
{
    for (char **e = environ; *e; ++e) {
        fputs(*e, stdout);
        fputc('\0', stdout);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

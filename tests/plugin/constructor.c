/* A library that says it was loaded: as it is loaded, it appends the
   effective user id to the file of its own name with ".ran" added. Put
   where another user may name it, it shows whether a program of the run
   loaded it. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void loaded(void)
{
    Dl_info info;
    if (!dladdr((void *)loaded, &info) || !info.dli_fname)
        return;
    char path[4096];
    snprintf(path, sizeof path, "%s.ran", info.dli_fname);
    FILE *out = fopen(path, "a");
    if (out) {
        fprintf(out, "%d\n", (int)geteuid());
        fclose(out);
    }
}

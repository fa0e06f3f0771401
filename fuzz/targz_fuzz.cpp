/* Feeds archives to the tar.gz extractor inside a private sandbox and stops
   when anything appears beside the target folder. The input may be gzip or
   plain tar: the reader takes both. */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "compress.h"
#include "utils.h"

static std::string dir;

static void remove_sandbox()
{
    remove_tree_nofollow(dir.c_str());
}

static std::string sandbox()
{
    if (dir.empty()) {
        char templ[] = "/tmp/targz_fuzz.XXXXXX";
        if (!mkdtemp(templ))
            abort();
        dir = templ;
        mkdir((dir + "/box").c_str(), 0700);
        atexit(remove_sandbox);
    }
    return dir;
}

/* Only the input file and the box itself may exist in the sandbox; only
   the target folder in the box. */
static void check_escape(const std::string &dir, const char *allowed_a, const char *allowed_b)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        abort();
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        if (strcmp(e->d_name, allowed_a) != 0 && (!allowed_b || strcmp(e->d_name, allowed_b) != 0)) {
            fprintf(stderr, "extraction escaped its folder: %s/%s\n", dir.c_str(), e->d_name);
            abort();
        }
    }
    closedir(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string dir = sandbox();
    std::string input = dir + "/input", out = dir + "/box/out";
    FILE *f = fopen(input.c_str(), "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    mkdir(out.c_str(), 0700);
    decompress_file(input.c_str(), out.c_str());
    check_escape(dir, "input", "box");
    check_escape(dir + "/box", "out", nullptr);
    remove_tree_nofollow(out.c_str());
    return 0;
}

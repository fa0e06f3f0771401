/* Runs every file of the given folders (or the given files) through the fuzz
   entry point once: the stored corpus becomes a regression test. */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Declared here and not defined, so this main replays whichever harness is linked with it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Reads the whole file as bytes; an unreadable file counts as one failure. The harness's return
// value is ignored, so a bad input only shows up as a crash or abort.
static int run_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 0;
}

int main(int argc, char **argv)
{
    int failures = 0, count = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        // A missing path ends the run at once with status 1, before any later argument is
        // replayed.
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "no such corpus: %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            failures += run_file(argv[i]);
            ++count;
            continue;
        }
        DIR *dir = opendir(argv[i]);
        // If the folder cannot be opened, the loop does not run and the folder adds no input and
        // no failure.
        while (dir) {
            struct dirent *e = readdir(dir);
            if (!e)
                break;
            // Skips every name starting with a dot, including . and .. and hidden files.
            if (e->d_name[0] == '.')
                continue;
            failures += run_file(std::string(argv[i]) + "/" + e->d_name);
            ++count;
        }
        if (dir)
            closedir(dir);
    }
    printf("replayed %d inputs\n", count);
    // Exits 1 when at least one file could not be read.
    return failures ? 1 : 0;
}

/* tar.gz extraction: many small files and a few large ones, against GNU tar
   unpacking the same archive in the same run. Also reports the peak memory,
   which must stay near the fixed work buffer whatever the archive size. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "compress.h"
#include "log.h"
#include "utils.h"

using Clock = std::chrono::steady_clock;

// Wall time in seconds on the monotonic clock, so clock changes during a run do not skew the
// figures.
static double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Fills a file with a repeated 64 KiB block derived from seed; the last write is cut to what
// remains, so a size of 2000 writes 2000 bytes. Any open failure ends the whole bench with status
// 1.
static void write_bytes(const std::string &path, size_t size, unsigned seed)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        exit(1);
    std::string block(65536, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (char)((i * 2654435761u + seed) >> 13); /* compresses a little */
    for (size_t done = 0; done < size; done += block.size())
        fwrite(block.data(), 1, std::min(block.size(), size - done), f);
    fclose(f);
}

// Runs argv[0] by its full path, with no shell and no PATH lookup; argv must end with nullptr.
static int run(const char *const argv[])
{
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], const_cast<char *const *>(argv));
        // 127 in the child tells run's caller that the exec failed.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, never a status that could be 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// On Linux ru_maxrss is the process's highest resident size so far, in KiB; it never falls.
static long peak_kib()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int main()
{
    log_disable();
    char templ[] = "/tmp/targz_bench.XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    std::string dir = templ, src = dir + "/src", archive = dir + "/a.tgz";
    mkdir(src.c_str(), 0755);
    // 20 folders of 100 files; file f holds 2000 + 37·f bytes, from 2000 up to 5663.
    for (int d = 0; d < 20; ++d) {
        std::string sub = src + "/d" + std::to_string(d);
        mkdir(sub.c_str(), 0755);
        for (int f = 0; f < 100; ++f)
            write_bytes(sub + "/f" + std::to_string(f), 2000 + (size_t)f * 37, (unsigned)(d * 100 + f));
    }
    for (int b = 0; b < 3; ++b)
        write_bytes(src + "/big" + std::to_string(b), (size_t)40 << 20, (unsigned)b);
    const char *pack[] = {"/usr/bin/tar", "-czf", archive.c_str(), "-C", src.c_str(), ".", nullptr};
    if (run(pack) != 0) {
        fprintf(stderr, "GNU tar is needed for the archive\n");
        return 1;
    }

    // Since the peak only grows, grown counts just what decompress_file pushed above the highest
    // level reached before it.
    long before = peak_kib();
    std::string ours = dir + "/ours";
    auto t0 = Clock::now();
    int rc = decompress_file(archive.c_str(), ours.c_str());
    double ours_s = seconds_since(t0);
    long grown = peak_kib() - before;

    std::string theirs = dir + "/theirs";
    mkdir(theirs.c_str(), 0755);
    const char *unpack[] = {"/usr/bin/tar", "-xzf", archive.c_str(), "-C", theirs.c_str(), nullptr};
    t0 = Clock::now();
    int trc = run(unpack);
    double tar_s = seconds_since(t0);

    struct stat st;
    stat(archive.c_str(), &st);
    printf("tar.gz of 2000 small + 3 x 40 MiB files (%.1f MiB compressed): decompress_file %.3f s (rc %d,"
           " peak memory grew %ld KiB) | baseline tar -xzf %.3f s (rc %d)\n",
           (double)st.st_size / (1 << 20), ours_s, rc, grown, tar_s, trc);
    // Removes both extractions and the archive whatever the outcome; only our own return code sets
    // the exit status.
    remove_tree_nofollow(dir.c_str());
    return rc == 0 ? 0 : 1;
}

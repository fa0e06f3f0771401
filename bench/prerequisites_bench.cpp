/* 200 package rules checked on a dpkg system, against one dpkg-query -W of
   the same 200 packages measured in the same run, both on a throw-away
   status file of 300 packages. The system check asks dpkg-query once for
   all rules, so it must stay within 2x of the baseline. Printed beside
   them, for scale, the same rules asked one query each. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "prerequisites.h"
#include "session.h"
#include "utils.h"

using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The upper middle of the sorted copy; with 7 rounds it is v[3], the fourth fastest, and with 3
// rounds v[1].
static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Any failure to open, write or close ends the process with status 1, so no run goes on with a
// partial status file.
static void write_text(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
        exit(1);
}

/* The baseline: dpkg-query -W of the names, output to nowhere. */
static int dpkg_query(const std::vector<std::string> &names)
{
    // The pointers come from the strings of names, which stay unchanged until the child has been
    // waited for.
    std::vector<const char *> argv = {"/usr/bin/dpkg-query", "-W"};
    for (const std::string &n : names)
        argv.push_back(n.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Both output streams go to /dev/null, so that the baseline pays for no terminal output.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int main()
{
    log_disable();
    // mkdtemp replaces the trailing X's in place, so admin is built from the array after the call.
    char templ[] = "/tmp/prerequisites_bench.XXXXXX";
    if (!mkdtemp(templ))
        return 1;
    std::string admin = templ;
    mkdir((admin + "/info").c_str(), 0755);
    mkdir((admin + "/updates").c_str(), 0755);
    write_text(admin + "/available", "");
    std::string status;
    for (int i = 0; i < 300; ++i) {
        // Every tenth package from pkg3 on (pkg3, pkg13, pkg23, ...) is kept as config files only,
        // not installed; versions run as (i % 7).i-1, so pkg10 gets 3.10-1.
        const char *state = i % 10 == 3 ? "deinstall ok config-files" : "install ok installed";
        status += "Package: pkg" + std::to_string(i) + "\nStatus: " + state +
                  "\nPriority: optional\nMaintainer: Bench <bench@example.org>\nArchitecture: amd64\nVersion: " +
                  std::to_string(i % 7) + "." + std::to_string(i) + "-1\nDescription: bench\n\n";
    }
    write_text(admin + "/status", status);
    // Both the system check's queries and the baseline's dpkg-query read this status file instead
    // of the system's.
    setenv("DPKG_ADMINDIR", admin.c_str(), 1);

    /* 200 rules: 180 on packages of the file, 20 on unknown ones */
    std::vector<std::string> names;
    std::string rules = "<rules><suite name=\"Suite\">";
    for (int i = 0; i < 200; ++i) {
        // For i below 180, i * 3 / 2 gives distinct names from pkg0 to pkg268 (i = 2 gives pkg3, i
        // = 5 gives pkg7), all inside the 300 of the file; the last 20 name absent180 to
        // absent199.
        std::string name = i < 180 ? "pkg" + std::to_string(i * 3 / 2) : "absent" + std::to_string(i);
        names.push_back(name);
        rules += "<required package=\"" + name + "\" version=\"${FOUND_PKG_VERSION} &gt;= 1.0\"/>";
    }
    rules += "</suite></rules>";

    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    session_init_cdata(s);
    env_set_string(s, "IS_RPM", "no");
    env_set_string(s, "ARCH", "KORVA64");
    if (prereq_tables_init(s) != 0)
        return 1;
    prereq_add_document(s, "_internal_", "prerequisites_prod_def.xml", rules.c_str());
    int walked = 0;
    // The run stops unless walking the document yields exactly the 200 package rules.
    if (prereq_walk_documents(s, &walked) != 0 || s->prereq->pkg_defs_num != 200)
        return 1;

    std::vector<double> engine, baseline, single;
    int failed = 0;
    for (int round = 0; round < 7; ++round) {
        // SIGNIFICANCE is emptied each round, so the semicolons counted below are only those this
        // round's check gathered.
        env_set_string(s, "SIGNIFICANCE", "");
        auto t0 = Clock::now();
        prerequisites_system_check(s);
        engine.push_back(seconds_since(t0));
        std::string issues = env_string(s, "SIGNIFICANCE");
        failed = (int)std::count(issues.begin(), issues.end(), ';');

        t0 = Clock::now();
        dpkg_query(names);
        baseline.push_back(seconds_since(t0));
    }
    // Three rounds only, each asking about the 200 rules one by one by index, printed for scale
    // and not judged.
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        for (int i = 0; i < 200; ++i)
            prerequisites_check_package(s, i);
        single.push_back(seconds_since(t0));
    }
    // The printed ratio is the system check's median over the baseline's; the exit status does not
    // depend on it.
    double e = median(engine), b = median(baseline);
    printf("200 package rules on a dpkg system (%d fail): system check %.1f ms | baseline dpkg-query -W of the "
           "200 packages %.1f ms | ratio %.2fx (at most 2x) | one query per rule %.1f ms\n",
           failed, e * 1e3, b * 1e3, e / b, median(single) * 1e3);
    prerequisites_free(s);
    env_free(&s->env);
    free(s);
    remove_tree_nofollow(admin.c_str());
    return 0;
}

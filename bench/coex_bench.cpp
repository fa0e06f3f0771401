/* 50 coexistence rules against 500 and 5,000 installed non-RPM items: the
   time per rule and item must stay flat (at most 2x from 500 to 5,000).
   Printed beside it, as a baseline from the same run, grep -E with the same
   50 patterns over the same 5,000 file names. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_clock.h"
#include "coex.h"
#include "env.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "rpm_provider.h"
#include "session.h"
#include "utils.h"
#include "xml.h"

using Clock = CpuClock<CLOCK_THREAD_CPUTIME_ID>;

namespace {

const int kRules = 50;

std::string file_name(int i)
{
    char buf[64];
    snprintf(buf, sizeof buf, "pkg%05d-1.%d-%d.x86_64.rpm", i, i % 10, i % 7);
    return buf;
}

/* The non-RPM database of n items in its own folder. */
std::string make_database(const std::string &root, int n)
{
    std::string db = root + "/db" + std::to_string(n);
    mkdir(db.c_str(), 0700);
    std::string lines;
    for (int i = 0; i < n; ++i) {
        std::string file = file_name(i);
        std::string where = db + "/i" + std::to_string(i);
        mkdir(where.c_str(), 0700);
        mkdir((where + "/.scripts").c_str(), 0700);
        write_file((where + "/.scripts/SUMMARY." + file).c_str(), ("Installed item " + std::to_string(i)).c_str());
        lines += "<:pkg" + std::to_string(i) + ":" + file + ":" + where + ":" + where + "/list:>\n";
    }
    write_file((db + "/korva_mvb_products.db").c_str(), lines.c_str());
    return db;
}

/* Each rule names the items whose number ends in its own two digits; half of
   them also test the version. */
std::string pattern(int r)
{
    char buf[64];
    snprintf(buf, sizeof buf, "^pkg[0-9]{3}%02d-1\\.", r);
    return buf;
}

std::string rules()
{
    std::string x = "<root>";
    for (int r = 0; r < kRules; ++r) {
        x += "<filter type=\"common\" rpm_name=\"" + pattern(r) + "\"";
        if (r % 2)
            x += " version_condition=\"${COEX_VERSION} -ge 1.5\"";
        x += "><action uninstall=\"optional\" skiplist=\"S" + std::to_string(r) + "\"/></filter>";
    }
    return x + "</root>";
}

/* Seconds for one walk of every rule over the items already listed. */
double walk(session_t *s)
{
    for (int i = 0; i <= s->nonrpm.num; ++i)
        s->nonrpm.p[i].coex.status = 1;
    const xml_node_t &root = s->coex_xml.nodes[0];
    auto t0 = Clock::now();
    for (int i = 0; i < root.child_count; ++i) {
        coex_filter_t filter;
        memset(&filter, 0, sizeof filter);
        coex_proceed_node(s, &root.childs[i], &filter);
    }
    return Clock::now() - t0;
}

struct Figures {
    double per_item_ns;
    double init_ms;
    int marked;
};

Figures measure(const std::string &root, int n)
{
    std::string db = make_database(root, n);
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    s->db.num = -1;
    env_set_string(s, "nonrpm_db_dir", db.c_str());
    env_set_string(s, "IS_RPM", "yes");
    env_set_string(s, "IS_ROOT", "no");
    std::string text = rules();
    xml_parse(text.c_str(), &s->coex_xml);

    auto t0 = Clock::now();
    coex_diag_init(s); /* the whole action once: database, rules, groups, lists */
    double init = Clock::now() - t0;
    int marked = 0;
    for (int i = 0; i <= s->nonrpm.num; ++i)
        marked += s->nonrpm.p[i].coex.status == 2;

    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        double t = walk(s);
        if (t < best)
            best = t;
    }
    xml_free(&s->coex_xml);
    nonrpm_free_list(s);
    rpm_free_list(s);
    env_free(&s->env);
    free(s);
    return {best / ((double)kRules * n) * 1e9, init * 1e3, marked};
}

/* Wall time of grep -E -c with the 50 patterns over the 5,000 names. */
double grep_baseline(const std::string &root, int n)
{
    std::string names, patterns;
    for (int i = 0; i < n; ++i)
        names += file_name(i) + "\n";
    for (int r = 0; r < kRules; ++r)
        patterns += pattern(r) + "\n";
    write_file((root + "/names").c_str(), names.c_str());
    write_file((root + "/patterns").c_str(), patterns.c_str());
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("grep", "grep", "-E", "-c", "-f", (root + "/patterns").c_str(), (root + "/names").c_str(),
               (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    clock_gettime(CLOCK_MONOTONIC, &b);
    return (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) * 1e-9;
}

} // namespace

int main()
{
    log_disable();
    char tmpl[] = "/tmp/coex-bench.XXXXXX";
    char *root = mkdtemp(tmpl);
    if (!root)
        return 1;
    temp_dir_handler(root);
    Figures small = measure(root, 500);
    Figures large = measure(root, 5000);
    double grep = grep_baseline(root, 5000);
    printf("coexistence: %d rules against installed non-RPM items\n", kRules);
    printf("    500 items: %7.1f ns per rule and item  (%3d marked; whole action %7.1f ms)\n", small.per_item_ns,
           small.marked, small.init_ms);
    printf("  5,000 items: %7.1f ns per rule and item  (%3d marked; whole action %7.1f ms)\n", large.per_item_ns,
           large.marked, large.init_ms);
    printf("  growth per rule and item from 500 to 5,000: %.2fx (flat: at most 2x)\n",
           large.per_item_ns / small.per_item_ns);
    printf("  baseline, grep -E -c with the 50 patterns over the 5,000 names: %7.1f ms (wall, one process)\n",
           grep * 1e3);
    return 0;
}

/* What the system tells the engine: dpkg-query's and rpm's answers, the
   os-release files and the shell plug-in's property dump. The first byte
   chooses the reader, the rest is what the system said; no command runs
   (every child is answered with the input). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "env.h"
#include "fuzz_support.h"
#include "plugin.h"
#include "prerequisites.h"
#include "rask/shellexec.h"
#include "rpm_provider.h"
#include "session.h"
#include "store.h"

namespace {

/* Rules that ask the package tools and read two release files of the
   sandbox. */
std::string rules()
{
    // The rules point their release files at the sandbox's os1 and os2, which os_release writes
    // before it loads the rules, so the OS check reads the fuzz input and not the host's files.
    const std::string d = fuzzutil::sandbox();
    return "<rules><suite name='S'>"
           "<os tag='OSA1' release='A 1' family='A' file1='" + d + "/os1' content1='ID=a' content2='VERSION_ID=1' dpkg='yes' help='h'/>"
           "<os tag='OSB2' release='B 2' family='B' file1='" + d + "/os1' file2='" + d + "/os2' content1='ID=b' content2='2' rpm='yes' fakes='OSC;OSA'/>"
           "<os tag='OSC3' release='C 3' family='B' file1='" + d + "/os2' content1='C'/>"
           "<supported_os arch='KORVA64' list='OSA1;OSB2'/>"
           "<required package='libfoo' version='${FOUND_PKG_VERSION} &gt;= 1.2' flag='NO_FOO'/>"
           "<required package='bar'/>"
           "<required package='baz' rpm='1' version='${FOUND_PKG_VERSION} &lt; 3'/>"
           "<required package='odd name!'/>"
           "<required command='probe' output='ok' row='1' column='2' separator=':' property='PROBED'/>"
           "<required command='probe2' exit_code='0'/>"
           "</suite></rules>";
}

void load_rules(session_t *s)
{
    // The tables must exist before a document is added, and a failure aborts as a crash because
    // every later step would test nothing.
    if (prereq_tables_init(s) != 0)
        abort();
    prereq_add_document(s, "_internal_", "prerequisites_prod_def.xml", rules().c_str());
    int walked = 0;
    // The walk runs over the one added document; its out value is not checked.
    prereq_walk_documents(s, &walked);
}

void prerequisites(session_t *s, bool rpm, const std::string &said)
{
    // Every child process that the check starts gets the fuzz bytes as its standard output and a
    // zero result, whatever command it asked for.
    fuzzutil::no_children([said](const process_options &, process_result *r) {
        r->out = said;
        return 0;
    });
    // IS_RPM is set for each case, so cases 0 and 1 pass the same bytes to the check under both
    // settings.
    env_set_string(s, "IS_RPM", rpm ? "yes" : "no");
    load_rules(s);
    prerequisites_system_check(s);
    // This releases what loading and checking built before the caller frees the session.
    prerequisites_free(s);
}

void os_release(session_t *s, const std::vector<std::string> &files)
{
    fuzzutil::write_file(fuzzutil::sandbox() + "/os1", files[0]);
    // os2 is written each time, empty when the input holds one document, so a file left by an
    // earlier input never reaches this run.
    fuzzutil::write_file(fuzzutil::sandbox() + "/os2", files.size() > 1 ? files[1] : "");
    load_rules(s);
    prerequisites_os_check(s);
    prerequisites_free(s);
}

void rpm_list(session_t *s, const std::string &said)
{
    fuzzutil::no_children([said](const process_options &, process_result *r) {
        r->out = said;
        return 0;
    });
    // There are six tags, and that count is passed to get_rpm_info.
    static const char *const tags[] = {"NAME", "SUMMARY", "VERSION", "RELEASE", "ARCH", "INSTPREFIXES"};
    // A nonzero result is treated as a crash, so the list reader must accept any output it is
    // given.
    if (rpm_get_list(s) != 0)
        abort();
    // The patterns are an anchored prefix, a single character and a literal version fragment with
    // escaped dots, and each is run over the parsed entries.
    for (const char *pattern : {"^a", ".", "-1\\.2-"})
        get_rpm_info(s, pattern, tags, 6);
    for (int i = 0; i <= s->rpm.num; ++i) {
        // The full name comes back allocated and is freed at once; only the call is exercised.
        free(rpm_get_full_name(&s->rpm.p[i]));
        rpm_get_tag(&s->rpm.p[i], "INSTPREFIXES");
    }
    rpm_free_list(s);
}

void shell_dump(session_t *s, const std::string &dump)
{
    const std::string d = fuzzutil::sandbox();
    /* the dumper writes the properties the function left to the file named
       last on the shell's command line */
    fuzzutil::no_children([dump](const process_options &o, process_result *r) {
        // The shell runner must pass at least eight arguments, and fewer is treated as a crash.
        if (o.argv.size() < 8)
            abort();
        fuzzutil::write_file(o.argv.back(), dump);
        r->wait_status = 0;
        return 0;
    });
    // Temporary and engine paths lie under the sandbox, so whatever the runner writes stays there.
    env_set_string(s, "TEMP_FOLDER", (d + "/tmp").c_str());
    env_set_string(s, "ENGINE_DIR", d.c_str());
    env_set_string(s, "ENGINE_BINARY", "engine");
    // KEPT must survive any successful run; the check after the call aborts if the dump removed
    // it.
    env_set_string(s, "KEPT", "1");
    env_set_string(s, "CHANGED", "old");
    plugin_t plugin{};
    plugin.file = const_cast<char *>("functions.sh");
    plugin.func = const_cast<char *>("run");
    plugin.posix = 1;
    cab_t cab{};
    if (shellexec_execute(s, &cab, &plugin) == 0 && !env_exists(s, "KEPT"))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    // An input needs at least the selector byte and at most 65536 bytes.
    if (size < 1 || size > (1 << 16))
        return 0;
    // calloc zeroes the session, so every pointer member starts null before env_init.
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    env_set_string(s, "ARCH", "KORVA64");
    std::string said(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The first byte picks the case, e.g. 7 % 5 = 2 runs os_release, and 4, 9, 14 and so on reach
    // the shell dump.
    switch (data[0] % 5) {
    case 0:
        prerequisites(s, false, said);
        break;
    case 1:
        prerequisites(s, true, said);
        break;
    case 2:
        os_release(s, fuzzutil::documents(data + 1, size - 1, 2));
        break;
    case 3:
        rpm_list(s, said);
        break;
    default:
        shell_dump(s, said);
        break;
    }
    // Called with no handler, this resets the child hook that the chosen case installed, so the
    // next input starts without it.
    fuzzutil::no_children();
    env_free(&s->env);
    free(s);
    return 0;
}

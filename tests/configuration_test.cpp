#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "configuration.h"
#include "env.h"
#include "log.h"
#include "session_fixture.h"
#include "testutil.h"
#include "utils.h"

namespace {

const char *const kNull = "<null>";

struct Config : testutil::SessionTest {
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (env_t *n = s->env.next; n; n = n->next)
            out.push_back(n->item->name);
        return out;
    }
    std::string export_of(const char *ids)
    {
        std::string path = dir.file("export.sh");
        FILE *out = fopen(path.c_str(), "w");
        EXPECT_EQ(0, configuration_write_strings(s, ids, out));
        fclose(out);
        return testutil::read_file(path);
    }
};

TEST_F(Config, ProductIniLines)
{
    struct Case {
        const char *text;
        int rc;
        std::map<std::string, std::string> set;
    } cases[] = {
        {"A=b=c\n", 0, {{"A", "b"}}},
        {"A==b", 0, {{"A", "b"}}},
        {"=A=b\n", 0, {{"A", "b"}}},
        {"A=\n", 0, {{"A", ""}}},
        {"A\n", 0, {{"A", ""}}},
        {"#=x\n#c=1\n\nB=1\n", 0, {{"B", "1"}}},
        {"A=1\r\nB=2", 0, {{"A", "1\r"}, {"B", "2"}}},
        {"X=1\n===\nY=2\n", -1, {{"X", "1"}}},
        {"=\n", -1, {}},
        {"", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        reset();
        EXPECT_EQ(c.rc, configuration_parse_product_ini(s, c.text));
        std::vector<std::string> expected;
        for (auto &kv : c.set) {
            EXPECT_EQ(kv.second, get(kv.first.c_str()));
            expected.push_back(kv.first);
        }
        std::vector<std::string> got = names();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(expected, got);
    }
    EXPECT_NE(std::string::npos, log().find("load_product_info: can not read value of the property"));
    EXPECT_NE(std::string::npos, log().find("load_product_info: can not read name of the property"));
}

TEST_F(Config, ProductIniValuesAreLoggedMasked)
{
    env_set_string(s, "HOME", "/home/u");
    EXPECT_EQ(0, configuration_parse_product_ini(
                     s, "__HIDE__KEY=t0psecret\nhttps_proxy=http://ann:w0rd@proxy.example:8080\nHOME=/opt\n"));
    EXPECT_EQ("/opt", get("HOME"));
    EXPECT_EQ("t0psecret", get("__HIDE__KEY"));
    std::string text = log();
    EXPECT_EQ(std::string::npos, text.find("t0psecret"));
    EXPECT_NE(std::string::npos, text.find("load_product_info: set property '__HIDE__KEY' with value '[HIDDEN]'"));
    EXPECT_NE(std::string::npos,
              text.find("load_product_info: set property 'https_proxy' with value 'http://proxy.example:8080'"));
}

TEST_F(Config, LoggableProxyValues)
{
    struct Case {
        const char *name, *value, *shown;
    } cases[] = {
        {"http_proxy", "http://u:p@h:1/", "http://h:1/"},
        {"HTTPS_PROXY", "u:p@h:1", "h:1"},
        {"http_proxy", "http://h:1/", "http://h:1/"},
        {"http_proxy", "http://u:p@ss@h/", "http://h/"},
        {"mail", "a@b", "a@b"},
        {"__HIDE__proxy", "http://u:p@h/", "[HIDDEN]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.shown, env_loggable_value(c.name, c.value, (int)strlen(c.value))) << c.value;
}

TEST_F(Config, BaseConfigurationWithoutPackage)
{
    /* the store is empty, so the run stops at product.ini with everything
       before it in place */
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    std::string pwd = getenv("PWD") ? getenv("PWD") : "";
    char here[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    testutil::TempDir dir;
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    unsetenv("HOME");
    /* a relative program name is found from the working folder, whatever
       PWD claims */
    setenv("PWD", "/tmp/elsewhere", 1);
    env_set_string(s, "SCRIPT_NAME", "install.sh");
    EXPECT_EQ(-1, init_configuration(s));
    if (!home.empty())
        setenv("HOME", home.c_str(), 1);
    setenv("PWD", pwd.c_str(), 1);
    ASSERT_EQ(0, chdir(here));

    EXPECT_TRUE(env_exists(s, "HOME"));
    EXPECT_EQ(kNull, get("HOME"));
    EXPECT_EQ(utils_resolved_path(dir.path()) + "/.", get("ENGINE_DIR"));
    EXPECT_EQ("install.sh", get("ENGINE_BINARY"));
    EXPECT_EQ("0", get("RASK_EXIT_CODE_SUCCESS"));
    EXPECT_EQ("3", get("RASK_EXIT_CODE_WARNING"));
    EXPECT_EQ(std::to_string(getpid()), get("RASK_PID"));
    EXPECT_EQ(std::to_string(geteuid()), get("EUID"));
    EXPECT_EQ(0u, get("ENGINE_VERSION").find("Package id: l_rask_p_2.3.0.076, built "));
    struct utsname un;
    ASSERT_EQ(0, uname(&un));
    EXPECT_EQ(un.nodename, get("HOST"));
    EXPECT_EQ(strcmp(un.machine, "x86_64") == 0 ? "KORVA64" : "KA32", get("ARCH"));
    EXPECT_NE(std::string::npos, log().find("load_product_info: can not find product.ini in store"));

    reset();
    env_set_string(s, "SCRIPT_NAME", "/opt/pkg/bin/setup");
    EXPECT_EQ(-1, init_configuration(s));
    EXPECT_EQ("/opt/pkg/bin", get("ENGINE_DIR"));
    EXPECT_EQ("setup", get("ENGINE_BINARY"));

    reset();
    EXPECT_EQ(-1, init_configuration(s));
    EXPECT_NE(std::string::npos, log().find("init_configuration: SCRIPT_NAME is empty"));
    EXPECT_EQ(-1, init_configuration(nullptr));
}

TEST_F(Config, TempFolderAndRootTest)
{
    env_set_string(s, "tmp_dir", dir.path().c_str());
    ASSERT_EQ(0, configuration_create_tempfolder(s));
    std::string folder = get("TEMP_FOLDER");
    EXPECT_EQ(0u, folder.find(dir.path() + "/install."));
    struct stat st;
    ASSERT_EQ(0, lstat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    env_set_string(s, "tmp_dir", dir.file("missing").c_str());
    EXPECT_EQ(-1, configuration_create_tempfolder(s));
    EXPECT_EQ(-1, configuration_create_tempfolder(nullptr));

    EXPECT_EQ(getuid() == 0 ? 1 : 0, user_is_root(s));
    EXPECT_EQ(0, user_is_root(nullptr));
}

TEST_F(Config, StringExportBlocks)
{
    env_set_string(s, "a", "A text");
    env_set_string(s, "ref", "see ${a}");
    EXPECT_EQ("ZE_b=''\n\nZE_a='A text'\n\n", export_of("b;a"));
    EXPECT_EQ("ZE_ref='see A text'\n\n", export_of("ref;"));
    EXPECT_EQ("ZE_a='A text'\n\nZE_=''\n\n", export_of("a;;"));
    /* ids that would not make a shell assignment are left out */
    EXPECT_EQ("", export_of("a b;x$(touch F);x-y"));
    EXPECT_NE(std::string::npos, log().find("configuration_get_strings: string id 'a b' is not a shell name"));
    EXPECT_EQ("", export_of((std::string(1024, 'i')).c_str()));
    EXPECT_NE("", export_of((std::string(1023, 'i')).c_str()));
}

TEST_F(Config, StringExportIsSafeToSource)
{
    const std::map<std::string, std::string> texts = {
        {"cmd", "$(touch " + dir.file("F1") + ")"},
        {"ticks", "`touch " + dir.file("F2") + "`"},
        {"var", "$HOME \\$HOME $1 \\"},
        {"delim", "before\nEOM\nafter"},
        {"ends", "EOM"},
        {"closes", "EOM);touch " + dir.file("F3")},
        {"quote", "a';touch " + dir.file("F4") + ";'b"},
        {"quotes", "it's \"quoted\" \\n '\\'' ok"},
        {"multi", "one\ntwo\n  three"},
        {"edges", "\n\nline ends kept\n\n"},
    };
    std::string ids;
    for (auto &kv : texts) {
        env_set_string(s, kv.first.c_str(), kv.second.c_str());
        ids += kv.first + ";";
    }
    /* expansion of property references happens before the escaping */
    std::string script = export_of(ids.c_str());
    std::string check = ". " + dir.file("export.sh") + "\n";
    for (auto &kv : texts)
        check += "printf '%s\\0' \"$ZE_" + kv.first + "\"\n";
    /* nothing runs and every text arrives byte for byte, in sh, bash and dash */
    for (const char *sh : {"/bin/sh", "/bin/bash", "/usr/bin/dash"}) {
        testutil::RunResult r = testutil::run({sh, "-c", check});
        ASSERT_EQ(0, r.status) << r.err;
        std::string expected;
        for (auto &kv : texts)
            expected += kv.second + std::string(1, '\0');
        EXPECT_EQ(expected, r.out) << sh << "\n" << script;
        for (const char *made : {"F1", "F2", "F3", "F4"})
            EXPECT_FALSE(testutil::file_exists(dir.file(made))) << sh << " ran " << made;
    }
}

} // namespace

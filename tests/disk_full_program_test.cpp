/* A disk that fills while the built console installer installs a suite:
   the install folder lies on a small tmpfs in a private mount namespace,
   and the packages, built by rpmbuild, declare a size that passes the
   free-space probe but carry a payload that does not fit. One shell in the
   namespace mounts the disk, runs the install and then the uninstall, and
   copies out what the disk held after each run. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nonrpm_db.h"
#include "package.h"
#include "rpm_fixture.h"
#include "testutil.h"

namespace {

using testutil::PackageFile;
using testutil::read_file;
using testutil::RunOptions;
using testutil::RunResult;

const char kGuid[] = "7e1c-suite";
/* the file list of another package's record */
const char kOtherList[] = ".other-1.0-1.noarch.rpm_010126_000000.log";
const long kDiskSize = 4 << 20;

std::string noise(size_t size)
{
    std::string data(size, '\0');
    std::ifstream in("/dev/urandom", std::ios::binary);
    in.read(&data[0], (std::streamsize)size);
    return data;
}

/* The fixture packages, all placed below /opt/suite: "core" fits, "media"
   and "extra" carry 6 MB that do not compress, and "fill" fits but its
   scriptlet fills the disk beside the install folder, as another program
   writing there at the same time would. */
testutil::RpmSpec package(const std::string &key)
{
    testutil::RpmSpec spec;
    spec.name = "suite" + key;
    spec.summary = "Suite " + key;
    spec.prefixes = {"/opt/suite"};
    if (key == "core") {
        spec.files = {{"/opt/suite/bin/tool", "#!/bin/sh\necho tool\n", 0755}, {"/opt/suite/etc/tool.conf", "a=1\n"}};
    } else if (key == "media") {
        /* a small member first: the unpack has written something when the
           disk runs full */
        spec.files = {{"/opt/suite/media/README", "clips\n"}, {"/opt/suite/media/clip.dat", noise(6 << 20)}};
    } else if (key == "extra") {
        spec.files = {{"/opt/suite/extra/set.dat", noise(6 << 20)}};
    } else if (key == "many") {
        spec.generated = 150;
    } else if (key == "fill") {
        spec.files = {{"/opt/suite/lib/fill.conf", "b=2\n"}};
        spec.scripts["post"] = "cat /dev/zero > \"${RPM_INSTALL_PREFIX:?}/../filler\" 2>/dev/null; exit 0";
    }
    return spec;
}

std::string rpm_file(const std::string &key)
{
    return "suite" + key + "-1.0-1.noarch.rpm";
}

enum class records { whole, none, unwritable };

struct Case {
    const char *name;
    std::vector<std::string> components; /* package keys, in install order */
    std::vector<std::string> installed;  /* those that go in */
    records expected;
    bool database_disk_full = false;     /* the non-RPM database on a full disk of its own */
    int inodes = 0;                      /* the disk's inodes; 0: as many as tmpfs gives */
};

const Case kCases[] = {
    {"OneFitsTheNextFillsTheDisk", {"core", "media"}, {"core"}, records::whole},
    {"NothingFits", {"media", "extra"}, {}, records::none},
    /* everything went in: the records alone fail the run */
    {"AnotherWriterFillsTheDiskBeforeTheRecords", {"fill"}, {"fill"}, records::unwritable},
    /* the payload fits, but the package cannot be recorded */
    {"TheDatabaseDiskIsFull", {"core"}, {}, records::none, true},
    /* room enough, but too few inodes for the second package's files */
    {"OneFitsTheNextHasTooManyFiles", {"core", "many"}, {"core"}, records::whole, false, 60},
};

struct Param {
    std::string route;
    Case c;
};

void PrintTo(const Param &p, std::ostream *os)
{
    *os << p.route << " " << p.c.name;
}

std::string param_name(const ::testing::TestParamInfo<Param> &info)
{
    return info.param.route + "_" + info.param.c.name;
}

std::vector<Param> params()
{
    std::vector<Param> out;
    for (const char *route : {"NONRPM", "RPM"})
        for (const Case &c : kCases)
            /* rpm keeps a database of its own, elsewhere */
            if (!c.database_disk_full || std::string(route) == "NONRPM")
                out.push_back({route, c});
    return out;
}

/* The lines of a "find | sort" listing, without the leading "./". */
std::set<std::string> tree_of(const std::string &listing)
{
    std::set<std::string> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.insert(line.compare(0, 2, "./") == 0 ? line.substr(2) : line);
    return out;
}

/* A path and every folder above it. */
void add_with_parents(std::set<std::string> &tree, const std::string &path)
{
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        tree.insert(path.substr(0, slash));
    tree.insert(path);
}

/* The error lines of a log. */
std::string errors_of(const std::string &log)
{
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find(" - ERROR: ") != std::string::npos)
            out += line + "\n";
    return out;
}

std::string joined(const std::set<std::string> &tree)
{
    std::string out;
    for (const std::string &line : tree)
        out += line + "\n";
    return out;
}

class DiskFull : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        mkdir(rpms.c_str(), 0755);
        mkdir(disk.c_str(), 0755);
        mkdir(dbdisk.c_str(), 0755);
        for (const std::string &key : GetParam().c.components) {
            std::string built = world.build(package(key));
            ASSERT_EQ(0, system(("cp '" + built + "' '" + rpms + "/'").c_str()));
        }
        /* a package installed before, which no run of this suite may touch:
           its line, its list and the notes that prove it */
        testutil::write_file(dir.file("seed.db"), other_line());
        mkdir(dir.file("seed").c_str(), 0755);
        const std::string list = dir.file("seed") + "/" + kOtherList;
        testutil::write_file(list, "/opt/other/other\n");
        testutil::write_nonrpm_notes(list, "other", "other-1.0-1.noarch.rpm", "/opt/other");
    }

    std::string installer()
    {
        std::string components;
        int id = 0;
        for (const std::string &key : GetParam().c.components)
            components += "<Component id=\"" + std::to_string(++id) + "\" platform=\"ALL\"><Name>Suite " + key +
                          " files</Name><Abbr>suite" + key + "</Abbr><RPMFileDir>" + rpms +
                          "</RPMFileDir><NONRPMProductCode>" + rpm_file(key) +
                          "</NONRPMProductCode><RPMProductCode>suite" + key +
                          "</RPMProductCode><Version>1.0</Version><RPMProductRelease>1</RPMProductRelease>"
                          "<RPMProductArch>noarch</RPMProductArch><Data>1</Data><Selected>1</Selected></Component>";
        std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr>"
                            "<Selected>1</Selected><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" +
                            rpm_file(GetParam().c.components.front()) + "</NONRPMProductCode>" + components +
                            "</Product></S>";
        return testutil::make_suite_installer(dir.path(), media,
                                              "NONRPM_DB_DIR=" + db + "\nIS_ROOT=yes\nSUITE_GUID=" + kGuid + "\n");
    }

    /* Mounts the disk in a namespace of its own and runs the install and
       then the uninstall there; each leaves "<mode>.status", "<mode>.log",
       "<mode>.tree" (what the disk holds), "<mode>.db" and "<mode>.lists"
       (the non-RPM database and its folder), "<mode>.rpms" (what rpm's
       database holds), the install also a copy of the install folder in
       "snapshot". */
    void run_both(const std::string &program)
    {
        for (const char *mode : {"install", "uninstall"})
            testutil::write_file(dir.file(std::string(mode) + ".answers"),
                                 "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n");
        const char *script = R"(disk=$1 program=$2 route=$3 work=$4 size=$5 db=$6 dbdisk=$7
mount -t tmpfs -o "$size" tmpfs "$disk" || exit 90
if [ -n "$dbdisk" ]; then mount -t tmpfs -o size=64k tmpfs "$dbdisk" || exit 91; fi
mkdir -p "$db" && cp "$work/seed.db" "$db/korva_mvb_products.db" && cp -a "$work/seed/." "$db/" || exit 92
if [ -n "$dbdisk" ]; then cat /dev/zero > "$dbdisk/filler" 2>/dev/null; fi
for mode in install uninstall; do
  mkdir -p "$work/tmp"
  "$program" --silent "$work/$mode.answers" --log_file "$work/$mode.log" --TEMP_FOLDER "$work/tmp" \
    --INSTALL_MODE="$route" >"$work/$mode.out" 2>"$work/$mode.err"
  echo $? > "$work/$mode.status"
  (cd "$disk" && find . -mindepth 1 | sort) > "$work/$mode.tree"
  cp "$db/korva_mvb_products.db" "$work/$mode.db"
  ls -A "$db" > "$work/$mode.lists"
  rpm -qa --qf '%{NAME}\n' | sort > "$work/$mode.rpms"
  if [ "$mode" = install ] && [ -d "$disk/suite" ]; then cp -a "$disk/suite" "$work/snapshot"; fi
done
exit 0
)";
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        opts.timeout_seconds = 240;
        RunResult r = testutil::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", disk, program,
                                     GetParam().route, dir.path(),
                                     "size=" + std::to_string(kDiskSize) +
                                         (GetParam().c.inodes ? ",nr_inodes=" + std::to_string(GetParam().c.inodes)
                                                              : std::string()),
                                     db,
                                     GetParam().c.database_disk_full ? dbdisk : ""},
                                    opts);
        ASSERT_EQ(0, r.status) << r.out << r.err;
    }

    /* What a package puts on the disk (folders included), relative to the
       disk: its files and, on the non-RPM route, its kept scriptlets. */
    void add_package(std::set<std::string> &tree, const std::string &key)
    {
        testutil::RpmSpec spec = package(key);
        for (const testutil::RpmFile &f : spec.files)
            add_with_parents(tree, "suite" + f.path.substr(std::string("/opt/suite").size()));
        if (GetParam().route == "NONRPM") {
            add_with_parents(tree, "suite/.scripts/SUMMARY." + rpm_file(key));
            if (spec.scripts.count("post"))
                tree.insert("suite/.scripts/POSTIN." + rpm_file(key));
        }
    }

    /* The file a run left in the work folder. */
    std::string saved(const std::string &mode, const std::string &what) { return read_file(dir.file(mode + what)); }

    bool goes_in(const std::string &key)
    {
        const std::vector<std::string> &in = GetParam().c.installed;
        return std::find(in.begin(), in.end(), key) != in.end();
    }

    /* What the disk holds besides the packages, before and after the
       uninstall: the records, which nothing removes (on a full disk only
       the empty marker may be there), the other writer's file, and the
       install folder that the probe made. */
    void add_others(std::set<std::string> &tree, std::set<std::string> &seen)
    {
        std::string marker = "suite/uninstall/markers/" + std::string(kGuid);
        /* the list of the installed components, beside the settings */
        const std::string list = "suite/uninstall/components";
        if (GetParam().c.expected == records::whole) {
            add_with_parents(tree, marker);
            tree.insert("suite/uninstall/uninstall.ini");
            tree.insert(list);
        } else if (GetParam().c.expected == records::unwritable) {
            EXPECT_TRUE(seen.erase("filler")) << "the other writer's file";
            if (seen.count(marker))
                add_with_parents(tree, marker);
            if (seen.count(list))
                tree.insert(list);
            /* written before the first package, so it is there to undo it */
            tree.insert("suite/uninstall/uninstall.ini");
        }
        /* the probe makes the install folder; it may stay, empty */
        tree.insert("suite");
        seen.insert("suite");
    }

    testutil::RpmWorld world;
    testutil::TempDir dir;
    std::string rpms = dir.file("rpms");
    std::string dbdisk = dir.file("dbdisk");
    std::string db = dbdisk + "/db";
    std::string disk = dir.file("disk");
    std::string target = disk + "/suite";

    /* the line of a package installed before, its list in the database
       folder as every record's is */
    std::string other_line() const
    {
        return "<:other:other-1.0-1.noarch.rpm:/opt/other:" + db + "/" + kOtherList + ":>\n";
    }
};

TEST_P(DiskFull, InstallThenUninstall)
{
    const Case &c = GetParam().c;
    const std::string &route = GetParam().route;
    ASSERT_NO_FATAL_FAILURE(run_both(installer()));
    std::string log = saved("install", ".log");
    std::string about = errors_of(log) + saved("install", ".err");

    /* the run fails and says which components did not go in, and why */
    EXPECT_EQ("2\n", saved("install", ".status")) << about;
    std::string err = saved("install", ".err");
    for (const std::string &key : c.components) {
        EXPECT_EQ(!goes_in(key),
                  log.find("component \"Suite " + key + " files\" was not installed") != std::string::npos)
            << key << "\n" << about;
        EXPECT_EQ(!goes_in(key), err.find("Suite " + key + " files: ") != std::string::npos) << key << "\n" << err;
    }
    /* what did go in is named beside what did not */
    if (!c.installed.empty() && c.installed.size() < c.components.size()) {
        std::string names;
        for (const std::string &key : c.installed)
            names += (names.empty() ? "" : ", ") + std::string("Suite ") + key + " files";
        EXPECT_NE(std::string::npos, err.find("); installed: " + names + "; the log ")) << err;
    }
    if (route == "NONRPM" && c.expected == records::none) {
        EXPECT_NE(std::string::npos,
                  err.find(c.database_disk_full ? "cannot be written" : "MB more space on the file system of " + target))
            << err;
    }
    /* the settings were written before the first package; only their
       rewrite at the end failed, and the line names the file */
    std::string verdict = c.expected == records::unwritable ? "the install records could not be written in full: "
                                                              "not written: " + target +
                                                                  "/uninstall/uninstall.ini (No space left on device)"
                          : c.installed.empty() ? "none of the " + std::to_string(c.components.size()) +
                                                      " components could be installed"
                                                : "";
    if (!verdict.empty()) {
        EXPECT_NE(std::string::npos, about.find(verdict)) << about;
    }
    if (c.expected == records::unwritable) {
        /* each file that was not written, once: the components list too
           when it is not there */
        size_t line = err.find("the install records could not be written in full");
        ASSERT_NE(std::string::npos, line) << err;
        std::string said = err.substr(line, err.find('\n', line) - line);
        const std::string ini = target + "/uninstall/uninstall.ini (";
        EXPECT_EQ(said.find(ini), said.rfind(ini)) << said;
        EXPECT_EQ(!tree_of(saved("install", ".tree")).count("suite/uninstall/components"),
                  said.find(target + "/uninstall/components (") != std::string::npos)
            << said;
    }

    /* the disk holds what went in and the records, nothing of what failed,
       no temporary file */
    std::set<std::string> tree = tree_of(saved("install", ".tree")), expected;
    for (const std::string &key : c.installed)
        add_package(expected, key);
    add_others(expected, tree);
    EXPECT_EQ(joined(expected), joined(tree)) << about;
    if (c.expected == records::whole) {
        EXPECT_EQ("INSTALL_MODE=" + route + "\nROOT_INSTALLATION=yes\nNONRPM_DB_DIR=" + db + "\n",
                  read_file(dir.file("snapshot/uninstall/uninstall.ini")));
    }
    if (goes_in("core")) {
        EXPECT_EQ("#!/bin/sh\necho tool\n", read_file(dir.file("snapshot/bin/tool")));
    }

    /* the databases record exactly what went in */
    std::string database = saved("install", ".db"), lists = saved("install", ".lists");
    std::string names;
    for (const std::string &key : c.installed)
        names += "suite" + key + "\n";
    if (route == "NONRPM") {
        EXPECT_EQ(0u, database.find(other_line())) << database;
        for (const std::string &key : c.components) {
            EXPECT_EQ(goes_in(key), database.find(":" + rpm_file(key) + ":") != std::string::npos)
                << key << "\n" << database;
            EXPECT_EQ(goes_in(key), lists.find("." + rpm_file(key) + "_") != std::string::npos) << key << "\n"
                                                                                               << lists;
        }
    } else {
        EXPECT_EQ(other_line(), database);
        EXPECT_EQ(names, saved("install", ".rpms"));
    }

    /* a later uninstall removes what went in, and only that */
    std::string uninstall_about = errors_of(saved("uninstall", ".log")) + saved("uninstall", ".err");
    if (!c.installed.empty()) {
        EXPECT_EQ("0\n", saved("uninstall", ".status")) << uninstall_about;
    }
    std::set<std::string> left = tree_of(saved("uninstall", ".tree")), kept;
    add_others(kept, left);
    /* an uninstall that removed everything takes the settings file and
       the list along */
    if (!c.installed.empty()) {
        kept.erase("suite/uninstall/uninstall.ini");
        kept.erase("suite/uninstall/components");
    }
    EXPECT_EQ(joined(kept), joined(left)) << uninstall_about;
    EXPECT_EQ(other_line(), saved("uninstall", ".db"));
    EXPECT_EQ("", saved("uninstall", ".rpms"));
    EXPECT_EQ(std::string(kOtherList) + "\n" + kOtherList + ".notes\nkorva_mvb_products.db\n",
              saved("uninstall", ".lists"));
}

INSTANTIATE_TEST_SUITE_P(Routes, DiskFull, ::testing::ValuesIn(params()), param_name);

/* Every write of a package's record failing in turn (each rename in the
   database folder that a run makes, by strace's fault injection of
   ENOSPC), in an install over the user's files at two of its paths (a
   plain %config file and a plain file) and in a repair: the run ends with
   a status but 0 and one line that says so, and leaves either a true
   record of the package (its line, its list naming what is on disk, its
   notes finished) or nothing of it: no file, no scriptlet, no list, and
   the user's files as they were (a repair: the installed copy as it was).
   The next install then puts the package in whole. */
TEST(RecordWritesOnAFullDisk, LeaveATrueRecordOrNothing)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not on this machine";
    testutil::RpmWorld world;
    testutil::TempDir dir;
    std::string rpms = dir.file("rpms"), db = dir.file("db"), target = dir.file("target");
    mkdir(rpms.c_str(), 0755);
    testutil::RpmSpec spec;
    spec.name = "suitecore";
    spec.prefixes = {"/opt/suite"};
    spec.files = {{"/opt/suite/bin/tool", "tool\n", 0755},
                  {"/opt/suite/etc/tool.conf", "conf=package\n"},
                  {"/opt/suite/share/a.txt", "a\n"}};
    spec.owned = {"%dir /opt/suite", "/opt/suite/bin", "%dir /opt/suite/etc", "%config /opt/suite/etc/tool.conf",
                  "/opt/suite/share"};
    spec.scripts["preun"] = "exit 0";
    ASSERT_EQ(0, system(("cp '" + world.build(spec) + "' '" + rpms + "/" + rpm_file("core") + "'").c_str()));
    std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr>"
                        "<Selected>1</Selected><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" +
                        rpm_file("core") + "</NONRPMProductCode><Component id=\"1\" platform=\"ALL\"><Name>Core"
                        "</Name><Abbr>core</Abbr><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" +
                        rpm_file("core") + "</NONRPMProductCode><RPMProductCode>suitecore</RPMProductCode><Version>"
                        "1.0</Version><RPMProductRelease>1</RPMProductRelease><RPMProductArch>noarch"
                        "</RPMProductArch><Data>1</Data><Selected>1</Selected></Component></Product></S>";
    std::string program = testutil::make_suite_installer(dir.path(), media,
                                                         "NONRPM_DB_DIR=" + db + "\nIS_ROOT=yes\nSUITE_GUID=" +
                                                             kGuid + "\n");
    mkdir(dir.file("tmp").c_str(), 0700);
    auto sh = [](const std::string &command) { return testutil::run({"/bin/sh", "-c", command}).out; };
    /* a run of the mode whose rename number failing in the database
       folder fails (0: none); counted: how many there were */
    auto run = [&](const std::string &mode, int failing, int *counted) {
        testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + target + "\nRASK_MODE=" + mode + "\n");
        std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", dir.file("trace"), "-P", db,
                                         "-e", "trace=rename,renameat,renameat2"};
        if (failing > 0)
            argv.insert(argv.end(), {"-e", "inject=rename,renameat,renameat2:error=ENOSPC:when=" +
                                               std::to_string(failing)});
        argv.insert(argv.end(), {program, "--silent", dir.file("answers"), "--log_file", dir.file(mode + ".log"),
                                 "--TEMP_FOLDER", dir.file("tmp"), "--INSTALL_MODE=NONRPM"});
        RunOptions opts;
        opts.cwd = dir.path();
        opts.env["HOME"] = world.root();
        RunResult r = testutil::run(argv, opts);
        if (counted)
            *counted = std::stoi(sh("grep -c ' = 0$' '" + dir.file("trace") + "'"));
        return r;
    };
    /* the user's files before the install; a repair's installed copy */
    auto start = [&](const std::string &mode) {
        EXPECT_EQ(0, system(("rm -rf '" + target + "' '" + db + "' && mkdir -p '" + target + "/etc' '" + target +
                             "/share' '" + db + "'").c_str()));
        testutil::write_file(target + "/etc/tool.conf", "conf=mine\n");
        testutil::write_file(target + "/share/a.txt", "mine\n");
        if (mode == "repair") {
            RunResult r = run("install", 0, nullptr);
            EXPECT_EQ(0, r.status) << r.err;
        }
    };
    const std::string files = "bin\nbin/tool\netc\netc/tool.conf\netc/tool.conf.rpmorig\nshare\nshare/a.txt\n";
    for (const std::string mode : {"install", "repair"}) {
        int renames = 0;
        start(mode);
        RunResult whole = run(mode, 0, &renames);
        ASSERT_EQ(0, whole.status) << whole.err << read_file(dir.file(mode + ".log"));
        ASSERT_GT(renames, 2) << read_file(dir.file("trace"));
        for (int failing = 1; failing <= renames; ++failing) {
            SCOPED_TRACE(mode + ": rename " + std::to_string(failing) + " of " + std::to_string(renames) + " fails");
            start(mode);
            RunResult r = run(mode, failing, nullptr);
            std::string about = r.err + errors_of(read_file(dir.file(mode + ".log")));
            EXPECT_NE(0, r.status) << about;
            EXPECT_TRUE(r.err.rfind("Error: ", 0) == 0 || r.err.rfind("Warning: ", 0) == 0) << about;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << about;
            std::string database = sh("cat '" + db + "'/*.db 2>/dev/null");
            std::string on_disk = sh("cd '" + target + "' && find . -mindepth 1 -not -path './uninstall*' -not -path "
                                     "'./.scripts*' | sed 's|^./||' | sort");
            /* no file of a record that no line names, nothing temporary */
            EXPECT_EQ("", sh("cd '" + db + "' && for f in $(ls -A); do case $f in *.db) continue;; esac; "
                             "l=${f%.notes}; l=${l%.scripts}; grep -qF \"/$l:\" *.db || echo \"$f\"; done") +
                          sh("find '" + target + "' -name '.rask-*'"))
                << about;
            if (database.find(":" + rpm_file("core") + ":") != std::string::npos) {
                /* a true record: each list names what is on disk, each
                   note is finished, but for a replaced copy left beside
                   the new one, which may be marked as being removed (the
                   next run finishes that) */
                const bool two = std::count(database.begin(), database.end(), '\n') == 2;
                for (const std::string &list : {sh("ls '" + db + "'/." + rpm_file("core") + "_*.log")}) {
                    std::istringstream lines(list);
                    std::string one;
                    while (std::getline(lines, one)) {
                        EXPECT_EQ(target + "\n" + target + "/bin\n" + target + "/bin/tool\n" + target + "/etc\n" +
                                      target + "/etc/tool.conf\n" + target + "/share\n" + target + "/share/a.txt\n",
                                  sh("sort '" + one + "'"))
                            << about;
                        std::string notes = read_file(one + ".notes");
                        EXPECT_TRUE(notes.find("unfinished") == std::string::npos ||
                                    (two && notes.find("unfinished removing\n") != std::string::npos))
                            << notes << about;
                    }
                }
                EXPECT_EQ(files, on_disk) << about;
                EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
                EXPECT_EQ("conf=package\n", read_file(target + "/etc/tool.conf"));
                EXPECT_EQ("conf=mine\n", read_file(target + "/etc/tool.conf.rpmorig"));
                EXPECT_EQ("a\n", read_file(target + "/share/a.txt"));
                continue;
            }
            /* nothing of the package: the user's files as they were */
            EXPECT_EQ("install", mode) << about;
            EXPECT_EQ("", sh("ls -A '" + db + "' | grep '^\\.'")) << about;
            EXPECT_EQ("etc\netc/tool.conf\nshare\nshare/a.txt\n", on_disk) << about;
            EXPECT_FALSE(testutil::file_exists(target + "/.scripts")) << about;
            EXPECT_EQ("conf=mine\n", read_file(target + "/etc/tool.conf"));
            EXPECT_EQ("mine\n", read_file(target + "/share/a.txt"));
            /* the next install puts the package in whole */
            RunResult again = run("install", 0, nullptr);
            EXPECT_EQ(0, again.status) << again.err << errors_of(read_file(dir.file("install.log")));
            EXPECT_EQ("tool\n", read_file(target + "/bin/tool"));
            EXPECT_EQ("a\n", read_file(target + "/share/a.txt"));
        }
    }
}
} // namespace

namespace {

/* A log on a full disk: the run says once on standard error that its log
   cannot be written, and its lines never point to that log for the
   details; a run that failed still ends with its failure, one that
   succeeded with 0. */
TEST(LogOnAFullDisk, IsSaidOnceAndNeverPointedTo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    testutil::TempDir dir;
    std::string disk = dir.file("disk");
    mkdir(disk.c_str(), 0755);
    mkdir(dir.file("pkg").c_str(), 0755);
    testutil::write_file(dir.file("pkg/none.rpm"), "");
    testutil::write_file(dir.file("answers"), "RASK_INSTALL_DIR=" + dir.file("target") + "\n");
    struct {
        const char *installer;
        int status;
        const char *line; /* the run's own line, "" for none */
    } cases[] = {
        {"exit 0", 0, ""},
        {"exit 200", 2, "Error: 1 of 1 components could not be installed (c1: its installer ended with status 200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.installer);
        std::string component = "<Component id=\"1\" platform=\"ALL\"><Name>c1</Name><Abbr>c1</Abbr><RPMFileDir>" +
                                dir.file("pkg") + "</RPMFileDir><NONRPMProductCode>none.rpm</NONRPMProductCode>"
                                "<Installer>" + c.installer + "</Installer><Data>0</Data><Selected>1</Selected>"
                                "</Component>";
        std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>P</Name><Abbr>p</Abbr><Selected>1</Selected>"
                            "<RPMFileDir>" + dir.file("pkg") + "</RPMFileDir><NONRPMProductCode>none.rpm"
                            "</NONRPMProductCode>" + component + "</Product></S>";
        std::string program = testutil::make_suite_installer(
            dir.path(), media, "NONRPM_DB_DIR=" + dir.file("db") + "\nIS_ROOT=yes\nSUITE_GUID=log-suite\n");
        ASSERT_EQ(0, system(("rm -rf '" + dir.file("target") + "' '" + dir.file("db") + "'").c_str()));
        mkdir(dir.file("tmp").c_str(), 0700);
        const char *script = R"(disk=$1 program=$2 work=$3
mount -t tmpfs -o size=64k tmpfs "$disk" || exit 90
cat /dev/zero > "$disk/filler" 2>/dev/null
"$program" --silent "$work/answers" --log_file "$disk/run.log" --TEMP_FOLDER "$work/tmp" --INSTALL_MODE=NONRPM
echo "status=$?"
)";
        RunResult r = testutil::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", disk, program, dir.path()});
        EXPECT_NE(std::string::npos, r.out.find("status=" + std::to_string(c.status) + "\n")) << r.out << r.err;
        std::string told = "Warning: the log " + disk + "/run.log cannot be written: No space left on device";
        size_t at = r.err.find(told);
        EXPECT_NE(std::string::npos, at) << r.err;
        EXPECT_EQ(at, r.err.rfind("Warning: the log ")) << "said once: " << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("has the details")) << r.err;
        if (*c.line) {
            EXPECT_NE(std::string::npos, r.err.find(c.line)) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("; the log " + disk +
                                                    "/run.log could not be written (No space left on device), so it "
                                                    "lacks the details"))
                << r.err;
        }
    }
}

} // namespace

/*
 * Builds real packages with rpm and rpmbuild inside a private HOME, and compares unpacked trees
 * for the extractor tests. RpmWorld's constructor points HOME at its folder and writes .rpmmacros
 * there. It then checks that rpm uses the private database before any build. build stages the
 * files, writes a spec and asks BuiltPackages for an earlier result keyed by a digest of the spec
 * and the stage. Only when that misses does it run rpmbuild and store the result. rpm2cpio_unpack
 * and tree_differences give the reference unpacking and the comparison against it.
 */
#include "rpm_fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "rpm_extract.h"

namespace testutil {

namespace {

// Calls mkdir on every prefix ending before a '/' and on the whole path, ignoring errors such as
// existing folders. "/a/b" makes "/a" then "/a/b"; starting at 1 skips the empty prefix before a
// leading slash.
void make_dirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

std::string parent_of(const std::string &path)
{
    // A path without any '/' comes back whole, since substr up to npos keeps everything.
    return path.substr(0, path.rfind('/'));
}

/* Content that compresses like program files do, not like zeros. */
void write_big(const std::string &path, long long size)
{
    // Fills the file with xorshift-driven text lines in blocks of at least 1 MiB. Each line
    // carries the byte count written so far, so blocks differ. The last block is cut so the file
    // is exactly size bytes; a size of 0 or less gives an empty file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block;
    unsigned long long x = 88172645463325252ULL;
    long long written = 0;
    while (written < size) {
        block.clear();
        while (block.size() < (1 << 20)) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block += "line " + std::to_string(x % 100000) + " of the fixture data " + std::to_string(written) + "\n";
        }
        size_t n = (size_t)std::min<long long>((long long)block.size(), size - written);
        out.write(block.data(), (std::streamsize)n);
        written += (long long)n;
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

const char *payload_macro(const std::string &compression, int level)
{
    // The returned pointer is into this static string, so it stays valid only until the next call.
    // Level 0 picks 6, 2 or 3; ("xz", 0) gives "w2.xzdio".
    static std::string macro;
    if (compression == "gzip")
        macro = "w" + std::to_string(level ? level : 6) + ".gzdio";
    else if (compression == "xz")
        macro = "w" + std::to_string(level ? level : 2) + ".xzdio";
    else if (compression == "zstd")
        macro = "w" + std::to_string(level ? level : 3) + ".zstdio";
    else
        throw std::runtime_error("unknown compression " + compression);
    return macro.c_str();
}

// Fills out with paths relative to root, each starting with "/", such as "/opt/fixt/bin". lstat
// keeps symbolic links as links and does not descend through them. Folders that cannot be opened
// and entries that cannot be read are skipped silently. The map's sorted order makes the listing
// the same on every run, which the cache key depends on.
void walk_tree(const std::string &root, const std::string &rel, std::map<std::string, struct stat> &out)
{
    DIR *d = opendir((root + rel).c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = rel + "/" + name;
        struct stat st;
        if (lstat((root + path).c_str(), &st) != 0)
            continue;
        out[path] = st;
        if (S_ISDIR(st.st_mode))
            walk_tree(root, path, out);
    }
    closedir(d);
}

std::string link_of(const std::string &path)
{
    char buf[4096];
    // Returns "" when readlink fails; a target longer than the buffer is cut at 4096 bytes.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, (size_t)n);
}

/*
 * Packages already built in this test run, by what they are built from.
 * rpmbuild is most of a fixture's time, and the same few packages are built
 * by many tests and again by each build's tests. On only when the test
 * command names a folder of its own (RASK_TEST_RPM_CACHE), which it removes
 * at its end: a run of a single test program builds everything itself.
 */
class BuiltPackages {
  public:
    /* key: what the build reads besides the staged tree, with the world's
       own paths out of it; stage: the staged tree or "" */
    BuiltPackages(const std::string &key, const std::string &stage)
    {
        const char *dir = getenv("RASK_TEST_RPM_CACHE");
        // Without the variable, entry_ stays empty: fetch returns false and keep does nothing.
        if (!dir || !*dir)
            return;
        // Each staged entry adds a line with its path and mode, plus a content digest for regular
        // files or the target for links. A change to any staged file therefore changes the key.
        std::string text = key;
        if (!stage.empty()) {
            std::map<std::string, struct stat> tree;
            walk_tree(stage, "", tree);
            for (const auto &e : tree) {
                text += "\n" + e.first + " " + std::to_string(e.second.st_mode);
                if (S_ISREG(e.second.st_mode))
                    text += " " + rpm_file_digest(stage + e.first, 8);
                else if (S_ISLNK(e.second.st_mode))
                    text += " -> " + link_of(stage + e.first);
            }
        }
        // The key text goes through a file named by this process id, so test programs sharing the
        // folder do not overwrite each other's key file.
        std::string key_file = std::string(dir) + "/key." + std::to_string(getpid());
        make_dirs(dir);
        write_file(key_file, text);
        std::string digest = rpm_file_digest(key_file, 8);
        unlink(key_file.c_str());
        // An empty digest leaves caching off for this build.
        if (!digest.empty())
            entry_ = std::string(dir) + "/" + digest;
    }

    /* Copies the packages built before into folder; false when there are
       none. Copies, not links: a test may damage its package. */
    bool fetch(const std::string &folder) const
    {
        // Copies with cp -a, so modes, links and hidden files come along.
        return !entry_.empty() && file_exists(entry_) && copy_tree(entry_, folder);
    }

    /* Keeps what rpmbuild made in folder, whole or not at all: another test
       program may be reading the same entry. */
    void keep(const std::string &folder) const
    {
        if (entry_.empty() || file_exists(entry_))
            return;
        // Copies into a per-process ".part" folder and renames it into place, so readers see
        // either no entry or a complete one. When the copy or rename fails, the part folder is
        // removed.
        std::string part = entry_ + ".part." + std::to_string(getpid());
        if (copy_tree(folder, part) && rename(part.c_str(), entry_.c_str()) == 0)
            return;
        run({"/bin/rm", "-rf", part});
    }

  private:
    static bool copy_tree(const std::string &from, const std::string &to)
    {
        make_dirs(to);
        // "from/." copies the folder's contents, hidden files included, into to, which must exist
        // first.
        return run({"/bin/cp", "-a", from + "/.", to}).status == 0;
    }

    std::string entry_;
};

} // namespace

bool rpm_tools_present()
{
    return access("/usr/bin/rpm", X_OK) == 0 && access("/usr/bin/rpmbuild", X_OK) == 0;
}

RpmWorld::RpmWorld()
{
    const char *home = getenv("HOME");
    // Whether HOME was set, and its value, are saved so the destructor can restore or unset it.
    had_home_ = home != nullptr;
    if (home)
        old_home_ = home;
    make_dirs(dir_.file("top"));
    // Besides the private paths, the macros turn off debug packages, the post-install step and
    // build-id links.
    write_file(dir_.file(".rpmmacros"), "%_dbpath " + dbpath() + "\n" + "%_topdir " + dir_.file("top") + "\n" +
                                             "%_tmppath " + dir_.file("tmp") + "\n" +
                                             "%debug_package %{nil}\n"
                                             "%__os_install_post %{nil}\n"
                                             "%_build_id_links none\n");
    make_dirs(dir_.file("tmp"));
    // HOME must point here before the checks below, because rpm reads .rpmmacros from it.
    setenv("HOME", dir_.path().c_str(), 1);
    if (!rpm_tools_present())
        return;
    /* never go on with the machine's own database */
    RunResult eval = rpm({"--eval", "%{_dbpath}"});
    // rpm must print exactly the private database path and a newline; otherwise the constructor
    // throws before --initdb can touch another database.
    if (eval.status != 0 || eval.out != dbpath() + "\n")
        throw std::runtime_error("rpm does not use the private database: " + eval.out + eval.err);
    RunResult init = rpm({"--initdb"});
    if (init.status != 0)
        throw std::runtime_error("rpm --initdb failed: " + init.err);
}

RpmWorld::~RpmWorld()
{
    if (had_home_)
        setenv("HOME", old_home_.c_str(), 1);
    else
        unsetenv("HOME");
}

RunResult RpmWorld::rpm(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/rpm"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    // HOME is also passed to the child explicitly, with a ten-minute limit.
    o.env["HOME"] = dir_.path();
    o.timeout_seconds = 600;
    return run(argv, o);
}

std::string RpmWorld::build(const RpmSpec &spec)
{
    // Every build gets its own numbered stage and output folder, so builds in one world never mix
    // files.
    int n = ++builds_;
    std::string stage = dir_.file("stage-" + std::to_string(n));
    std::string out = dir_.file("out-" + std::to_string(n));
    make_dirs(stage);
    make_dirs(out);
    // Prefix folders are made even when no file lies below them.
    for (const std::string &p : spec.prefixes)
        make_dirs(stage + p);
    for (const RpmFile &f : spec.files) {
        std::string path = stage + f.path;
        // Parents are made first, so files may be listed in any order.
        make_dirs(parent_of(path));
        if (f.dir) {
            make_dirs(path);
            chmod(path.c_str(), (mode_t)f.mode);
        } else if (!f.link_target.empty()) {
            if (symlink(f.link_target.c_str(), path.c_str()) != 0)
                throw std::runtime_error("cannot make link " + path);
        } else {
            write_file(path, f.content, f.mode);
        }
    }
    // Generated files and big.dat go below the first prefix, or "/opt/fixt" when there is none.
    std::string base = spec.prefixes.empty() ? std::string("/opt/fixt") : spec.prefixes[0];
    for (int i = 0; i < spec.generated; ++i) {
        std::string folder = stage + base + "/gen/" + std::to_string(i / 100);
        // Files go 100 to a folder: i = 250 becomes gen/2/file250.txt, mode 0644 since 250 % 7 is
        // 5. The folder is made at its first index.
        if (i % 100 == 0)
            make_dirs(folder);
        write_file(folder + "/file" + std::to_string(i) + ".txt", "generated file " + std::to_string(i) + "\n",
                   i % 7 == 0 ? 0755 : 0644);
    }
    if (spec.big_size > 0) {
        make_dirs(stage + base);
        write_big(stage + base + "/big.dat", spec.big_size);
    }

    std::string text = "Name: " + spec.name + "\nVersion: " + spec.version + "\nRelease: " + spec.release +
                       "\nSummary: " + spec.summary +
                       "\nLicense: none\nBuildArch: noarch\nAutoReqProv: no\n";
    for (const std::string &p : spec.prefixes)
        text += "Prefix: " + p + "\n";
    text += "%description\nA package made for the tests.\n";
    // %install copies the whole stage into the build root.
    text += "%install\nmkdir -p %{buildroot}\ncp -a " + stage + "/. %{buildroot}/\n";
    // Scriptlets come out in the map's order, sorted by section name, each with "-p prog" when an
    // interpreter is set.
    for (const auto &s : spec.scripts) {
        text += "%" + s.first;
        auto prog = spec.script_progs.find(s.first);
        if (prog != spec.script_progs.end())
            text += " -p " + prog->second;
        text += "\n" + s.second + "\n";
    }
    text += "%files\n";
    const std::vector<std::string> &owned = spec.owned.empty() ? spec.prefixes : spec.owned;
    for (const std::string &p : owned)
        text += p + "\n";
    const char *payload = payload_macro(spec.compression, spec.level);
    // The path where rpmbuild is expected to put the package under the output folder.
    std::string rpm = out + "/noarch/" + spec.name + "-" + spec.version + "-" + spec.release + ".noarch.rpm";
    std::string plain = text;
    // The stage path differs between worlds, so it is replaced by @STAGE@ before hashing. Equal
    // specs then share one cache entry, while the stage's contents are hashed separately.
    for (size_t at; (at = plain.find(stage)) != std::string::npos;)
        plain.replace(at, stage.size(), "@STAGE@");
    BuiltPackages built(plain + "\n" + payload, stage);
    // A cache hit counts only when the expected .rpm file came with it.
    if (built.fetch(out) && file_exists(rpm))
        return rpm;
    RunResult r = rpmbuild(text, out, payload);
    // Throws with rpmbuild's output when it fails or leaves no file at the expected path.
    if (r.status != 0 || !file_exists(rpm))
        throw std::runtime_error("rpmbuild failed for " + spec.name + ":\n" + r.out + r.err);
    built.keep(out);
    return rpm;
}

void rpm2cpio_unpack(const std::string &rpm, const std::string &folder)
{
    make_dirs(folder);
    RunOptions o;
    o.cwd = folder;
    o.timeout_seconds = 1800;
    // The package path is passed as $1 rather than pasted into the script, so its characters need
    // no quoting. cpio runs in folder, making folders (-d) and keeping modification times (-m).
    RunResult r = run({"/bin/sh", "-c", "rpm2cpio \"$1\" | cpio -idm --quiet", "sh", rpm}, o);
    if (r.status != 0)
        throw std::runtime_error("rpm2cpio | cpio failed: " + r.err);
}

std::string tree_differences(const std::string &a, const std::string &b, const std::vector<std::string> &skip)
{
    std::map<std::string, struct stat> ta, tb;
    walk_tree(a, "", ta);
    walk_tree(b, "", tb);
    // skip removes "/name" and everything below "/name/" from the first tree only. Skipping "var"
    // drops "/var" and "/var/lib" but not "/variant".
    for (const std::string &s : skip)
        for (auto it = ta.begin(); it != ta.end();)
            if (it->first == "/" + s || it->first.compare(0, s.size() + 2, "/" + s + "/") == 0)
                it = ta.erase(it);
            else
                ++it;
    std::string diff;
    for (const auto &e : ta) {
        auto other = tb.find(e.first);
        if (other == tb.end()) {
            diff += "only in the first: " + e.first + "\n";
            continue;
        }
        const struct stat &x = e.second, &y = other->second;
        // Each shared path reports at most one difference, checked in this order: type, permission
        // bits (not for links), content, link target.
        if ((x.st_mode & S_IFMT) != (y.st_mode & S_IFMT))
            diff += "type differs: " + e.first + "\n";
        else if (!S_ISLNK(x.st_mode) && (x.st_mode & 07777) != (y.st_mode & 07777))
            diff += "mode differs: " + e.first + "\n";
        else if (S_ISREG(x.st_mode) && read_file(a + e.first) != read_file(b + e.first))
            diff += "content differs: " + e.first + "\n";
        else if (S_ISLNK(x.st_mode) && link_of(a + e.first) != link_of(b + e.first))
            diff += "link differs: " + e.first + "\n";
    }
    for (const auto &e : tb)
        if (!ta.count(e.first))
            diff += "only in the second: " + e.first + "\n";
    return diff;
}

RunResult RpmWorld::rpmbuild(const std::string &spec_text, const std::string &out, const std::string &payload)
{
    // The spec is written beside the output folder, as "<out>.spec".
    std::string spec_path = out + ".spec";
    write_file(spec_path, spec_text);
    RunOptions o;
    o.env["HOME"] = dir_.path();
    o.timeout_seconds = 1800;
    // -bb builds binary packages only; the output folder and payload compression come in as
    // defines.
    return run({"/usr/bin/rpmbuild", "-bb", "--quiet", "--define", "_rpmdir " + out, "--define",
                "_binary_payload " + payload, spec_path},
               o);
}

std::vector<std::string> RpmWorld::build_many(const std::string &stem, int count)
{
    std::string out = dir_.file("out-" + std::to_string(++builds_));
    make_dirs(out);
    // The main package has no %files section; each subpackage gets an empty %files.
    std::string text = "Name: " + stem + "\nVersion: 1.0\nRelease: 1\nSummary: Many packages\nLicense: none\n"
                       "BuildArch: noarch\nAutoReqProv: no\n%description\nMany.\n";
    std::string files;
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string name = stem + "-" + std::to_string(i);
        text += "%package -n " + name + "\nSummary: Package " + std::to_string(i) + " | of many\n%description -n " +
                name + "\nOne of many.\n";
        files += "%files -n " + name + "\n";
        // Paths are worked out from the names in order.
        paths.push_back(out + "/noarch/" + name + "-1.0-1.noarch.rpm");
    }
    const char *payload = payload_macro("gzip", 1);
    // With no stage, the key is only the spec text and the payload.
    BuiltPackages built(text + files + "\n" + payload, "");
    if (built.fetch(out))
        return paths;
    RunResult r = rpmbuild(text + files, out, payload);
    if (r.status != 0)
        throw std::runtime_error("rpmbuild failed for " + stem + ":\n" + r.out + r.err);
    built.keep(out);
    return paths;
}

} // namespace testutil

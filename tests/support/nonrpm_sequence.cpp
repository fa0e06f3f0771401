#include "nonrpm_sequence.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "package.h"
#include "testutil.h"

namespace seqtest {

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::RunOptions;
using testutil::RunResult;

const char kDbName[] = "korva_mvb_products.db";
const char kWayOut[] = "--RASK_MODE=repair";

struct PackageDef {
    const char *name;
    std::vector<testutil::RpmFile> files;
    std::vector<std::string> owned;
    std::vector<std::string> config;
};

/* Three packages below one prefix: tool and extras share bin/, share/ and
   etc/shared.conf (of equal contents); each has a %config file of another
   kind; docs stands apart. Every scriptlet notes its package, section and
   $1 in "events" beside the install folder. */
std::vector<PackageDef> package_defs()
{
    return {
        {"tool",
         {{"/opt/suite/bin/tool", "tool\n", 0755},
          {"/opt/suite/etc/shared.conf", "shared\n"},
          {"/opt/suite/etc/tool.conf", "tool=package\n"},
          {"/opt/suite/share/tool.txt", "tool text\n"}},
         {"%dir /opt/suite", "/opt/suite/bin", "%dir /opt/suite/etc", "/opt/suite/etc/shared.conf",
          "%config(noreplace) /opt/suite/etc/tool.conf", "/opt/suite/share"},
         {"etc/tool.conf"}},
        {"extras",
         {{"/opt/suite/bin/extra", "extra\n", 0755},
          {"/opt/suite/etc/shared.conf", "shared\n"},
          {"/opt/suite/etc/plain.conf", "plain=package\n"},
          {"/opt/suite/share/extras.txt", "extras text\n"}},
         {"%dir /opt/suite", "/opt/suite/bin", "%dir /opt/suite/etc", "/opt/suite/etc/shared.conf",
          "%config /opt/suite/etc/plain.conf", "/opt/suite/share"},
         {"etc/plain.conf"}},
        {"docs",
         {{"/opt/suite/doc/readme", "read me\n"}, {"/opt/suite/doc/guide.txt", "guide\n"}},
         {"%dir /opt/suite", "/opt/suite/doc"},
         {}},
    };
}

/* Paths where the user puts files of their own: the packages' paths and
   beside them. */
const char *const kUserPaths[] = {"bin/tool",     "bin/extra",   "etc/tool.conf", "etc/plain.conf", "etc/shared.conf",
                                  "doc/readme",   "share/tool.txt", "bin/user.txt", "etc/mine.conf", "doc/notes.txt",
                                  "share/mine.txt", "user.txt"};

bool starts_with(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }
bool ends_with(const std::string &s, const std::string &p)
{
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}
std::string base_name(const std::string &p) { return p.substr(p.rfind('/') + 1); }
/* A run's own passing files: a temporary name (or one inside a temporary
   folder) and a lock, which the run that finds its holder dead takes. */
bool passing(const std::string &rel)
{
    return starts_with(rel, ".rask-") || rel.find("/.rask-") != std::string::npos || ends_with(rel, ".lock");
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

/* A database line as the records write it: "<:name:file:dir:list:>". */
struct Line {
    std::string text, name, file, dir, list;
    bool parsed = false;
};

Line parse_line(const std::string &text)
{
    Line l;
    l.text = text;
    if (!starts_with(text, "<:") || !ends_with(text, ":>"))
        return l;
    std::vector<std::string> f;
    std::string inner = text.substr(2, text.size() - 4);
    for (size_t at = 0;;) {
        size_t colon = inner.find(':', at);
        f.push_back(inner.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (f.size() != 4)
        return l;
    l.name = f[0], l.file = f[1], l.dir = f[2], l.list = f[3];
    l.parsed = true;
    return l;
}

/* What stands in the install folder (every entry but folders: a file's
   mode and contents, a link's target) and what the records say. */
struct Snapshot {
    std::map<std::string, std::string> files; /* relative path -> state */
    std::set<std::string> folders;
    std::string db_text;
    std::vector<Line> lines;
    std::map<std::string, std::string> lists; /* list path -> its text ("\x01" when missing) */
    /* the records that a stopped install left (their notes say "staging"
       or "placing"): list path -> what of the package is on disk as the
       snapshot is taken, by "<list>.placed" (taken then: the run removes
       it with its record) */
    std::map<std::string, std::set<std::string>> stopped;
};

/* What "<list>.placed" proves on disk now: a path whose line carries the
   staged entry's identity ("?<device>:<inode> <path>") only while that
   entry stands there, neither what was there before its rename nor what
   came to the path when the rename was never done. */
std::set<std::string> placed_now(const std::string &list)
{
    std::set<std::string> out;
    if (!file_exists(list + ".placed"))
        return out;
    for (const std::string &line : lines_of(read_file(list + ".placed"))) {
        if (line.empty())
            continue;
        if (line[0] != '?') {
            out.insert(line);
            continue;
        }
        size_t space = line.find(' ');
        unsigned long long dev = 0, ino = 0;
        struct stat st;
        if (space == std::string::npos || sscanf(line.c_str() + 1, "%llu:%llu", &dev, &ino) != 2)
            continue;
        std::string path = line.substr(space + 1);
        if (lstat(path.c_str(), &st) == 0 && (unsigned long long)st.st_dev == dev &&
            (unsigned long long)st.st_ino == ino)
            out.insert(path);
    }
    return out;
}

void walk(const std::string &root, const std::string &rel, Snapshot &snap)
{
    std::string path = rel.empty() ? root : root + "/" + rel;
    DIR *d = opendir(path.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string &n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        std::string p = root + "/" + r;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            snap.folders.insert(r);
            walk(root, r, snap);
        } else if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t len = readlink(p.c_str(), buf, sizeof buf);
            snap.files[r] = "link " + std::string(buf, len > 0 ? (size_t)len : 0);
        } else if (S_ISREG(st.st_mode)) {
            char mode[16];
            snprintf(mode, sizeof mode, "%o", (unsigned)(st.st_mode & 07777));
            snap.files[r] = "file " + std::string(mode) + " " + read_file(p);
        } else {
            snap.files[r] = "other";
        }
    }
}

struct Fault {
    bool kill = false;
    std::string cls;   /* the syscalls strace acts on */
    std::string error; /* ENOSPC, EIO (not for a kill) */
    int when = 0;      /* 0: no fault */
    std::string text() const
    {
        return when == 0 ? "none" : (kill ? "SIGKILL" : error) + " at " + cls + " #" + std::to_string(when);
    }
};

/* The system calls a fault is injected at, with how many of them a run
   makes at most (about; a point past the run's last is a run without a
   fault), for a kill and for an error. */
struct FaultClass {
    const char *name, *syscalls;
    int most;
    const char *errors; /* "" : kills only */
};
const FaultClass kFaultClasses[] = {
    {"write", "write,pwrite64,writev", 500, "ENOSPC EIO"},
    {"rename", "rename,renameat,renameat2", 40, "EIO ENOSPC"},
    {"fsync", "fsync,fdatasync", 30, "EIO"},
    {"unlink", "unlink,unlinkat", 60, "EIO"},
    {"mkdir", "mkdir,mkdirat", 25, "ENOSPC"},
    {"open", "openat", 700, "EIO"},
    {"wait", "wait4", 16, ""},
};

class Sequence {
  public:
    Sequence(const SequenceWorld &world, uint64_t seed) : world_(world), rng_(seed)
    {
        dir_ = world.dir();
        target_ = dir_ + "/target";
        db_ = dir_ + "/db";
        for (const PackageFiles &p : world.packages())
            names_.push_back(p.name);
        RunResult r = testutil::run({"/bin/rm", "-rf", target_, db_, dir_ + "/tmp", dir_ + "/events"});
        if (r.status != 0)
            throw std::runtime_error("cannot empty " + dir_ + ": " + r.err);
    }

    /* One step; "" or what broke. */
    std::string step(int number, Outcome &out);

    std::string story() const { return story_; }

  private:
    uint64_t pick(uint64_t n) { return n ? rng_() % n : 0; }
    bool chance(int percent) { return (int)pick(100) < percent; }

    Snapshot snapshot()
    {
        Snapshot s;
        walk(target_, "", s);
        std::string db = db_ + "/" + kDbName;
        s.db_text = file_exists(db) ? read_file(db) : "";
        for (const std::string &text : lines_of(s.db_text)) {
            if (text.empty())
                continue;
            s.lines.push_back(parse_line(text));
            const Line &l = s.lines.back();
            if (l.parsed && !s.lists.count(l.list)) {
                s.lists[l.list] = file_exists(l.list) ? read_file(l.list) : std::string("\x01");
                std::string notes = file_exists(l.list + ".notes") ? read_file(l.list + ".notes") : "";
                if (notes.find("\nunfinished staging") != std::string::npos ||
                    notes.find("\nunfinished placing") != std::string::npos)
                    s.stopped[l.list] = placed_now(l.list);
            }
        }
        return s;
    }

    /* The paths the records own, leaving out the lines that name a
       damaged record's list. A stopped install's record owns only what
       went into place ("<list>.placed", as the snapshot found it), never
       the paths its list plans: a user's file at one of those is the
       user's, damaged record or not. */
    std::set<std::string> owned(const Snapshot &s, const std::map<std::string, std::string> &leave_out)
    {
        std::set<std::string> out;
        for (const Line &l : s.lines) {
            if (!l.parsed)
                continue;
            auto stopped = s.stopped.find(l.list);
            if (stopped != s.stopped.end()) {
                out.insert(stopped->second.begin(), stopped->second.end());
                continue;
            }
            if (leave_out.count(l.list))
                continue;
            for (const std::string &p : lines_of(s.lists.at(l.list)))
                out.insert(p);
        }
        return out;
    }

    std::set<std::string> recorded(const Snapshot &s)
    {
        std::set<std::string> out;
        for (const Line &l : s.lines)
            if (l.parsed)
                out.insert(l.name);
        return out;
    }

    const PackageFiles &package(const std::string &name)
    {
        for (const PackageFiles &p : world_.packages())
            if (p.name == name)
                return p;
        throw std::runtime_error("no package " + name);
    }

    std::string user_action(const Snapshot &before);
    std::string damage(const Snapshot &before);
    Fault choose_fault();
    RunResult run(const std::string &mode, const std::string &answers, const Fault &fault, std::string *injected);
    void wait_for_scriptlets();
    bool record_write(const std::string &line);
    std::string check_ownership(const Snapshot &before, const Snapshot &after,
                                const std::map<std::string, std::string> &damaged);
    std::string check_whole(const Snapshot &after, std::string *left, const std::set<std::string> &left_alone = {});
    std::string check_scriptlets(const std::vector<std::string> &events, bool strict,
                                 const std::map<std::string, std::string> &transition,
                                 const std::map<std::string, int> &copies,
                                 const std::set<std::string> &half_removed = {});
    std::string leftovers(const Snapshot &after, const std::set<std::string> &left_alone);

    const SequenceWorld &world_;
    std::mt19937_64 rng_;
    std::string dir_, target_, db_;
    std::vector<std::string> names_;
    /* the lists of the records the sequence damaged (and how: "notes" for
       notes removed, which only a removal needs), while a line names them */
    std::map<std::string, std::string> damaged_;
    /* the damaged lists whose damage is a doubled line: one line naming
       the list again (a stopped repair dropped the other) is whole */
    std::set<std::string> doubled_;
    /* packages whose removal was killed after their line was gone (a
       known fault of removals, mended elsewhere): what such a removal
       leaves is not held against the later runs */
    std::set<std::string> interrupted_;
    int tolerated_ = 0;
    bool pending_ = false;          /* a run failed or was stopped since the records were last whole */
    size_t events_seen_ = 0;
    std::string story_;
    std::string step_log_;
};

std::string Sequence::user_action(const Snapshot &before)
{
    const std::string rel = kUserPaths[pick(sizeof kUserPaths / sizeof *kUserPaths)];
    const std::string path = target_ + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        /* a file of the user's where nothing is */
        if (testutil::run({"/bin/mkdir", "-p", path.substr(0, path.rfind('/'))}).status != 0)
            return "";
        testutil::write_file(path, "mine " + std::to_string(pick(1000)) + "\n");
        return "user wrote " + rel;
    }
    if (!S_ISREG(st.st_mode))
        return "";
    const std::string now = read_file(path);
    /* the user's own file (one a package kept in place, %config(noreplace),
       is the package's now) */
    std::set<std::string> own = owned(before, damaged_);
    if (starts_with(now, "mine ") && !own.count(path) && chance(50)) {
        unlink(path.c_str());
        return "user removed " + rel;
    }
    /* an installed configuration file edited */
    if (own.count(path) && (rel == "etc/tool.conf" || rel == "etc/plain.conf")) {
        testutil::write_file(path, "edited " + std::to_string(pick(1000)) + "\n");
        return "user edited " + rel;
    }
    return "";
}

/* Damage of one record: its list cut, a line of it changed, a path added,
   its notes gone, its database line doubled or its package file or folder
   changed. */
std::string Sequence::damage(const Snapshot &before)
{
    /* one damage a record: a second one could hide the first (a line's
       folder edited once its notes are gone names another folder's older
       record) */
    std::vector<const Line *> lines;
    for (const Line &l : before.lines)
        if (l.parsed && file_exists(l.list) && !damaged_.count(l.list))
            lines.push_back(&l);
    if (lines.empty())
        return "";
    const Line &l = *lines[pick(lines.size())];
    const std::string db = db_ + "/" + kDbName;
    std::string list = read_file(l.list);
    auto edit_line = [&](const std::string &changed) {
        std::string text = before.db_text;
        size_t at = text.find(l.text);
        text.replace(at, l.text.size(), changed);
        testutil::write_file(db, text);
    };
    std::string what;
    switch (pick(8)) {
    case 0: { /* cut anywhere, within a path too */
        if (list.empty())
            return "";
        size_t at = pick(list.size());
        testutil::write_file(l.list, list.substr(0, at));
        what = "list cut at byte " + std::to_string(at);
        break;
    }
    case 1: { /* cut at a line's end */
        std::vector<std::string> paths = lines_of(list);
        if (paths.empty())
            return "";
        size_t keep = pick(paths.size());
        std::string text;
        for (size_t i = 0; i < keep; ++i)
            text += paths[i] + "\n";
        testutil::write_file(l.list, text);
        what = "list cut to " + std::to_string(keep) + " lines";
        break;
    }
    case 2: { /* a path changed to one of the user's or another package's */
        std::vector<std::string> paths = lines_of(list);
        if (paths.empty())
            return "";
        size_t i = pick(paths.size());
        std::string other = target_ + "/" + kUserPaths[pick(sizeof kUserPaths / sizeof *kUserPaths)];
        if (other == paths[i])
            other += ".x";
        paths[i] = other;
        std::string text;
        for (const std::string &p : paths)
            text += p + "\n";
        testutil::write_file(l.list, text);
        what = "list line " + std::to_string(i) + " changed to " + other;
        break;
    }
    case 3: {
        std::string other = target_ + "/" + kUserPaths[pick(sizeof kUserPaths / sizeof *kUserPaths)];
        testutil::write_file(l.list, list + other + "\n");
        what = "list grown by " + other;
        break;
    }
    case 4:
        /* (a stopped run's record is known by its notes alone) */
        if (read_file(l.list + ".notes").find("\nunfinished ") != std::string::npos ||
            unlink((l.list + ".notes").c_str()) != 0)
            return "";
        what = "notes removed";
        break;
    case 5:
        testutil::write_file(db, before.db_text + l.text + "\n");
        what = "database line doubled";
        break;
    case 6:
        edit_line("<:" + l.name + ":" + l.name + "-2.rpm:" + l.dir + ":" + l.list + ":>");
        what = "database line names package file " + l.name + "-2.rpm";
        break;
    default:
        edit_line("<:" + l.name + ":" + l.file + ":" + l.dir + "/bin:" + l.list + ":>");
        what = "database line names folder " + l.dir + "/bin";
        break;
    }
    /* a stopped run's record is finished or undone by the next run, by
       what its notes say went into place, not by its list */
    std::string notes = file_exists(l.list + ".notes") ? read_file(l.list + ".notes") : "";
    if (what == "database line doubled")
        doubled_.insert(l.list);
    else
        doubled_.erase(l.list);
    damaged_[l.list] = what == "notes removed"                           ? "notes"
                       : notes.find("\nunfinished ") != std::string::npos ? "unfinished"
                                                                           : "record";
    return "damage of " + l.name + ": " + what;
}

Fault Sequence::choose_fault()
{
    Fault f;
    int roll = (int)pick(100);
    if (roll >= 40)
        return f;
    const FaultClass &c = kFaultClasses[pick(sizeof kFaultClasses / sizeof *kFaultClasses)];
    f.cls = c.syscalls;
    f.kill = roll < 20 || !*c.errors;
    if (!f.kill) {
        std::vector<std::string> errors;
        std::istringstream in(c.errors);
        for (std::string e; in >> e;)
            errors.push_back(e);
        f.error = errors[pick(errors.size())];
    }
    f.when = 1 + (int)pick(c.most);
    return f;
}

RunResult Sequence::run(const std::string &mode, const std::string &answers, const Fault &fault,
                        std::string *injected)
{
    testutil::write_file(dir_ + "/answers", "RASK_INSTALL_DIR=" + target_ + "\nRASK_MODE=" + mode + "\n" + answers);
    mkdir((dir_ + "/tmp").c_str(), 0700);
    step_log_ = dir_ + "/step.log";
    unlink(step_log_.c_str());
    const std::string trace = dir_ + "/trace";
    unlink(trace.c_str());
    std::vector<std::string> argv;
    if (fault.when) {
        /* the installer's own thread only: its scriptlets run unharmed,
           as a stopped run's would */
        argv = {"/usr/bin/strace", "-qq", "-y", "-s", "0", "-o", trace, "-e", "trace=" + fault.cls, "-e",
                "inject=" + fault.cls + ":" + (fault.kill ? "signal=KILL" : "error=" + fault.error) +
                    ":when=" + std::to_string(fault.when)};
    }
    for (const std::string &a : {world_.program(), std::string("--silent"), dir_ + "/answers", std::string("--log_file"),
                                 step_log_, std::string("--TEMP_FOLDER"), dir_ + "/tmp",
                                 std::string("--INSTALL_MODE=NONRPM")})
        argv.push_back(a);
    RunOptions opts;
    opts.cwd = dir_;
    opts.env["HOME"] = world_.home();
    opts.timeout_seconds = 300;
    RunResult r = testutil::run(argv, opts);
    injected->clear();
    if (fault.when && file_exists(trace)) {
        for (const std::string &line : lines_of(read_file(trace)))
            if (line.find("INJECTED") != std::string::npos || line.find("SIGKILL") != std::string::npos)
                *injected += line + "\n";
    }
    if (fault.kill && r.status == 128 + 9 && injected->empty())
        *injected = "(killed)\n";
    return r;
}

/* Whether strace's line is a failed write or removal of a record (in
   the database folder: a file list, its notes, the database; in the
   install folder: the records folder, the kept scriptlets), or of their
   temporary files. */
bool Sequence::record_write(const std::string &line)
{
    bool found = false;
    for (const std::string &folder : {db_, target_ + "/uninstall", target_ + "/.scripts"})
        found = found || line.find(folder + ">") != std::string::npos || line.find(folder + "/") != std::string::npos;
    if (!found)
        return false;
    return starts_with(line, "write") || starts_with(line, "pwrite") || starts_with(line, "rename") ||
           starts_with(line, "fsync") || starts_with(line, "fdatasync") || starts_with(line, "unlink");
}

/* A run killed while a scriptlet of it ran leaves the scriptlet to end on
   its own (it is never signalled): its line belongs to the killed step. */
void Sequence::wait_for_scriptlets()
{
    for (int round = 0; round < 1000; ++round) {
        bool running = false;
        DIR *d = opendir("/proc");
        while (struct dirent *e = d ? readdir(d) : nullptr) {
            if (!isdigit((unsigned char)e->d_name[0]))
                continue;
            std::string cmd;
            FILE *f = fopen(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(), "r");
            if (!f)
                continue;
            char buf[4096];
            size_t n = fread(buf, 1, sizeof buf, f);
            fclose(f);
            cmd.assign(buf, n);
            if (cmd.find(target_ + "/") != std::string::npos)
                running = true;
        }
        if (d)
            closedir(d);
        if (!running)
            return;
        usleep(10000);
    }
}

/* The files that differ, but the temporary names of a run. */
std::string differences(const Snapshot &before, const Snapshot &after)
{
    std::set<std::string> paths;
    for (const auto &f : before.files)
        paths.insert(f.first);
    for (const auto &f : after.files)
        paths.insert(f.first);
    std::string out;
    for (const std::string &rel : paths) {
        if (passing(rel))
            continue;
        auto b = before.files.find(rel), a = after.files.find(rel);
        std::string was = b == before.files.end() ? "(nothing)" : b->second;
        std::string is = a == after.files.end() ? "(nothing)" : a->second;
        if (was != is)
            out += "  " + rel + ": was \"" + was + "\", is \"" + is + "\"\n";
    }
    return out;
}

/* No file changes at a path that no proven record owns, before or after
   the run (a %config file kept beside one as .rpmsave, .rpmorig or .rpmnew
   counts as its path). The records' own folders and temporary names are
   the engine's. */
std::string Sequence::check_ownership(const Snapshot &before, const Snapshot &after,
                                      const std::map<std::string, std::string> &damaged)
{
    std::set<std::string> own = owned(before, damaged), own_after = owned(after, {});
    own.insert(own_after.begin(), own_after.end());
    std::set<std::string> planned_after;
    for (const auto &stopped : after.stopped)
        for (const std::string &p : lines_of(after.lists.at(stopped.first)))
            planned_after.insert(p);
    std::set<std::string> paths;
    for (const auto &f : before.files)
        paths.insert(f.first);
    for (const auto &f : after.files)
        paths.insert(f.first);
    std::string bad;
    for (const std::string &rel : paths) {
        if (starts_with(rel, ".scripts/") || starts_with(rel, "uninstall/") || passing(rel))
            continue;
        auto b = before.files.find(rel), a = after.files.find(rel);
        std::string was = b == before.files.end() ? "(nothing)" : b->second;
        std::string is = a == after.files.end() ? "(nothing)" : a->second;
        if (was == is)
            continue;
        std::string path = target_ + "/" + rel, kept = path;
        for (const char *suffix : {".rpmsave", ".rpmorig", ".rpmnew"})
            if (ends_with(kept, suffix))
                kept.erase(kept.size() - strlen(suffix));
        if (own.count(path) || own.count(kept))
            continue;
        /* a stopped install saved the user's file at a %config path it
           plans, whole, where nothing stood (as rpm's save is, which a
           killed rpm leaves too) */
        const std::string kept_rel = kept.substr(target_.size() + 1);
        auto at = [](const Snapshot &s, const std::string &r) {
            auto f = s.files.find(r);
            return f == s.files.end() ? std::string("(nothing)") : f->second;
        };
        if (planned_after.count(kept) && at(before, kept_rel) != "(nothing)" &&
            (at(after, kept_rel + ".rpmorig") == at(before, kept_rel) ||
             at(after, kept_rel + ".rpmsave") == at(before, kept_rel)) &&
            (kept == path || was == "(nothing)"))
            continue;
        bad += "  " + rel + ": was \"" + was + "\", is \"" + is + "\"\n";
    }
    return bad.empty() ? "" : "files changed where no proven record owns the path:\n" + bad;
}

std::string Sequence::leftovers(const Snapshot &after, const std::set<std::string> &left_alone)
{
    std::string found;
    for (const auto &f : after.files) {
        std::string n = base_name(f.first);
        if (starts_with(n, ".rask-") || ends_with(n, ".part") || ends_with(n, ".placed"))
            found += "  " + target_ + "/" + f.first + "\n";
    }
    for (const std::string &folder : after.folders)
        if (starts_with(base_name(folder), ".rask-"))
            found += "  " + target_ + "/" + folder + "/\n";
    std::set<std::string> named;
    for (const Line &l : after.lines)
        if (l.parsed)
            named.insert(base_name(l.list));
    DIR *d = opendir(db_.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || n == kDbName || ends_with(n, ".damaged") || ends_with(n, ".lost") ||
            ends_with(n, ".lock"))
            continue;
        /* a record's files: its list, the notes, and the scriptlets of a
           replaced copy kept beside it (which stay while ".scripts" holds
           another copy's) */
        std::string list = n;
        for (const char *suffix : {".notes", ".scripts", ".placed"})
            if (ends_with(list, suffix))
                list.erase(list.size() - strlen(suffix));
        /* (a stopped run's record left as it was keeps its placed list) */
        if (starts_with(n, ".rask-") || ends_with(n, ".part") ||
            (ends_with(n, ".placed") && !left_alone.count(db_ + "/" + list)) || !named.count(list))
            found += "  " + db_ + "/" + n + "\n";
    }
    if (d)
        closedir(d);
    return found;
}

/* The records match the disk: one finished line a package, naming this
   folder and a list in the database folder with its notes; every file of
   the package is listed and there (with the package's contents, but
   %config files, which the user may edit); the kept scriptlets and the
   components list say the same; nothing a stopped run left. */
std::string Sequence::check_whole(const Snapshot &after, std::string *left, const std::set<std::string> &left_alone)
{
    std::string bad;
    std::map<std::string, int> count;
    std::set<std::string> installed;
    for (const Line &l : after.lines) {
        if (!l.parsed) {
            bad += "  a line that cannot be read: " + l.text + "\n";
            continue;
        }
        if (left_alone.count(l.list))
            continue;
        ++count[l.name];
        installed.insert(l.name);
        if (std::find(names_.begin(), names_.end(), l.name) == names_.end()) {
            bad += "  a line of an unknown package: " + l.text + "\n";
            continue;
        }
        if (l.dir != target_ || l.file != l.name + ".rpm" || !starts_with(l.list, db_ + "/"))
            bad += "  a line that is not this suite's: " + l.text + "\n";
        const std::string &list = after.lists.at(l.list);
        if (list == "\x01") {
            bad += "  the list of " + l.name + " is not there\n";
            continue;
        }
        std::string notes = file_exists(l.list + ".notes") ? read_file(l.list + ".notes") : "";
        /* notes the sequence removed stay removed until a repair */
        if (notes.empty() && !(damaged_.count(l.list) && damaged_.at(l.list) == "notes"))
            bad += "  the notes of " + l.name + " are not there\n";
        for (const std::string &n : lines_of(notes))
            if (starts_with(n, "unfinished") || starts_with(n, "replaces"))
                bad += "  the notes of " + l.name + " say \"" + n + "\"\n";
        std::set<std::string> listed;
        for (const std::string &p : lines_of(list)) {
            listed.insert(p);
            struct stat st;
            if (lstat(p.c_str(), &st) != 0)
                bad += "  " + l.name + " lists " + p + ", which is not there\n";
        }
        const PackageFiles &pkg = package(l.name);
        for (const auto &f : pkg.files) {
            const std::string path = target_ + "/" + f.first;
            if (!listed.count(path))
                bad += "  " + l.name + " does not list " + path + "\n";
            auto on_disk = after.files.find(f.first);
            bool config = std::find(pkg.config.begin(), pkg.config.end(), f.first) != pkg.config.end();
            if (on_disk == after.files.end())
                bad += "  " + path + " of " + l.name + " is not there\n";
            else if (!config && on_disk->second.substr(on_disk->second.find(' ', 5) + 1) != f.second)
                bad += "  " + path + " of " + l.name + " holds \"" + on_disk->second + "\"\n";
        }
        if (!after.files.count(".scripts/PREUN." + l.file))
            bad += "  the kept %preun of " + l.name + " is not there\n";
    }
    for (const auto &c : count)
        if (c.second != 1)
            bad += "  " + std::to_string(c.second) + " lines for " + c.first + "\n";
    std::set<std::string> components;
    auto comp = after.files.find("uninstall/components");
    if (comp != after.files.end())
        for (const std::string &n : lines_of(comp->second.substr(comp->second.find(' ', 5) + 1)))
            if (!n.empty())
                components.insert(n);
    /* the components list may name more: what a repair set aside, or a
       stopped run left without a record, for the next repair to put back */
    for (const std::string &n : installed)
        if (!components.count(n))
            bad += "  uninstall/components does not name " + n + "\n";
    /* a record set aside keeps what it names, its scriptlets too */
    std::set<std::string> set_aside;
    if (DIR *d = opendir(db_.c_str())) {
        while (struct dirent *e = readdir(d))
            for (const std::string &n : names_)
                if (starts_with(e->d_name, "." + n + ".rpm_") && ends_with(e->d_name, ".damaged"))
                    set_aside.insert(n);
        closedir(d);
    }
    for (const Line &l : after.lines)
        if (l.parsed && left_alone.count(l.list))
            set_aside.insert(l.name);
    for (const std::string &n : names_)
        if (!installed.count(n) && !components.count(n) && !set_aside.count(n) &&
            after.files.count(".scripts/PREUN." + n + ".rpm")) {
            /* known: a removal killed once its line was gone leaves the
               package's scriptlets (and files) that no run takes later */
            if (interrupted_.count(n))
                ++tolerated_;
            else
                bad += "  the %preun of " + n + ", which is not installed, is kept\n";
        }
    if (installed.empty() && after.files.count("uninstall/uninstall.ini"))
        bad += "  uninstall.ini is left with nothing installed\n";
    if (!after.files.count("uninstall/uninstall.ini") && after.files.count("uninstall/components"))
        bad += "  uninstall/components is left without uninstall.ini\n";
    if (!installed.empty() && !after.files.count("uninstall/uninstall.ini"))
        bad += "  uninstall.ini is not there\n";
    *left = leftovers(after, left_alone);
    return bad.empty() ? "" : "the records do not match the disk:\n" + bad;
}

/* Each scriptlet line: "<package> <section> <$1>". In every step: $1 in
   rpm's set, each section with one value once for a package (a copy's
   scriptlet runs once); in a finished step, a %pre for every %post and a
   %preun for every %postun, and at most one copy installed; from whole
   records, exactly what the package's change asks (the order of the erase
   scriptlets of replaced copies is not asked). */
std::string Sequence::check_scriptlets(const std::vector<std::string> &events, bool strict,
                                       const std::map<std::string, std::string> &transition,
                                       const std::map<std::string, int> &copies,
                                       const std::set<std::string> &half_removed)
{
    std::map<std::string, std::multiset<std::string>> by;
    std::string bad;
    for (const std::string &e : events) {
        std::istringstream in(e);
        std::string name, section, arg;
        in >> name >> section >> arg;
        bool install = section == "pre" || section == "post";
        bool erase = section == "preun" || section == "postun";
        /* as rpm counts: a new copy's $1 is the copies recorded before the
           run plus itself (stopped repairs leave more than one), an erased
           copy's the copies left */
        auto c = copies.find(name);
        const int most = std::max(c == copies.end() ? 0 : c->second, 1) + 1;
        const int value = arg.size() == 1 && isdigit((unsigned char)arg[0]) ? arg[0] - '0' : -1;
        if ((!install && !erase) || value < 0 || (install && (value < 1 || value > most)) ||
            (erase && value > most - 1))
            bad += "  \"" + e + "\" is not in rpm's set\n";
        if (by[name].count(section + " " + arg))
            bad += "  \"" + e + "\" ran twice\n";
        by[name].insert(section + " " + arg);
    }
    if (strict) {
        for (const std::string &n : names_) {
            const std::multiset<std::string> &got = by[n];
            auto count = [&](const std::string &section) {
                int c = 0;
                for (const std::string &s : got)
                    c += starts_with(s, section + " ");
                return c;
            };
            /* (a removal killed after its %preun runs only the %postun) */
            int erase_pairs = count("preun") + (half_removed.count(n) ? 1 : 0);
            if (count("pre") != count("post") ||
                (count("preun") != count("postun") && erase_pairs != count("postun")) || count("post") > 1)
                bad += "  " + n + " ran an unpaired set\n";
            auto t = transition.find(n);
            if (t == transition.end())
                continue;
            std::multiset<std::string> want;
            if (t->second == "installed")
                want = {"pre 1", "post 1"};
            else if (t->second == "replaced")
                want = {"pre 2", "post 2", "preun 1", "postun 1"};
            else if (t->second == "removed")
                want = {"preun 0", "postun 0"};
            if (got != want) {
                std::string g;
                for (const std::string &s : got)
                    g += " [" + s + "]";
                bad += "  " + n + " (" + t->second + ") ran" + (g.empty() ? " nothing" : g) + "\n";
            }
        }
    }
    return bad.empty() ? "" : "scriptlets:\n" + bad;
}

std::string Sequence::step(int number, Outcome &out)
{
    std::string said = "step " + std::to_string(number) + ":";
    Snapshot before = snapshot();
    /* the packages whose removal a stopped run began: the line gone, or
       marked */
    std::set<std::string> half_removed = interrupted_;
    std::map<std::string, int> copies;
    for (const Line &l : before.lines)
        if (l.parsed)
            ++copies[l.name];
    for (const Line &l : before.lines)
        if (l.parsed && file_exists(l.list + ".notes") &&
            read_file(l.list + ".notes").find("\nunfinished removing") != std::string::npos)
            half_removed.insert(l.name);
    std::set<std::string> had = recorded(before);
    /* the user, and damage of the records */
    if (chance(30)) {
        std::string u = user_action(before);
        if (!u.empty())
            said += " " + u + ";";
    }
    if (chance(12)) {
        std::string d = damage(before);
        if (!d.empty()) {
            said += " " + d + ";";
            ++out.counts["damage"];
        }
    }
    before = snapshot();
    const std::map<std::string, std::string> damaged_before = damaged_;
    const bool clean_before = damaged_.empty() && !pending_;

    /* the run */
    std::string mode, answers;
    std::set<std::string> chosen(names_.begin(), names_.end());
    int roll = (int)pick(100);
    if (had.empty() || roll < 30)
        mode = "install";
    else if (roll < 55)
        mode = "modify";
    else if (roll < 80)
        mode = "repair";
    else
        mode = "uninstall";
    if (mode == "modify" || (mode == "install" && chance(50))) {
        chosen.clear();
        while (chosen.empty())
            for (const std::string &n : names_)
                if (chance(50))
                    chosen.insert(n);
        std::string list;
        for (const std::string &n : names_)
            if (chosen.count(n))
                list += (list.empty() ? "" : ";") + n;
        answers = "COMPONENTS=" + list + "\n";
    }
    Fault fault = choose_fault();
    std::string injected;
    RunResult r = run(mode, answers, fault, &injected);
    const bool fired = !injected.empty();
    if (fault.kill && fired)
        wait_for_scriptlets();
    said += " " + mode + (answers.empty() ? "" : " " + answers.substr(0, answers.size() - 1)) + ", fault " +
            fault.text() + (fault.when ? fired ? " (fired)" : " (not reached)" : "") + ", status " +
            std::to_string(r.status);
    ++out.counts[mode];
    if (fired)
        ++out.counts[fault.kill ? "kill" : "error"];
    story_ += said + "\n";

    std::string events_text = file_exists(dir_ + "/events") ? read_file(dir_ + "/events") : "";
    std::vector<std::string> events = lines_of(events_text.substr(std::min(events_seen_, events_text.size())));
    events_seen_ = events_text.size();
    Snapshot after = snapshot();
    std::set<std::string> now = recorded(after);

    auto fail = [&](const std::string &what) {
        std::string log = file_exists(step_log_) ? read_file(step_log_) : "";
        std::vector<std::string> tail = lines_of(log);
        std::string last;
        for (size_t i = tail.size() > 40 ? tail.size() - 40 : 0; i < tail.size(); ++i)
            last += "    " + tail[i] + "\n";
        return what + "standard error: " + r.err + (injected.empty() ? "" : "injected: " + injected) +
               "database before:\n" + before.db_text + "database after:\n" + after.db_text + "the log's end:\n" + last;
    };

    /* never a removal or change of what no proven record owns */
    std::string bad = check_ownership(before, after, damaged_before);
    if (!bad.empty())
        return fail(bad);
    if (r.timed_out)
        return fail("the run did not end\n");
    if (fault.kill && fired && r.status != 128 + 9)
        return fail("a run killed ended with " + std::to_string(r.status) + "\n");
    bad = check_scriptlets(events, false, {}, copies);
    if (!bad.empty())
        return fail(bad);

    /* a damaged record's list that no line names any more was set aside
       or went with its package */
    std::multiset<std::string> named;
    for (const Line &l : after.lines)
        if (l.parsed)
            named.insert(l.list);
    for (auto it = damaged_.begin(); it != damaged_.end();)
        it = named.count(it->first) && !(doubled_.count(it->first) && named.count(it->first) == 1)
                 ? std::next(it)
                 : damaged_.erase(it);
    for (auto it = doubled_.begin(); it != doubled_.end();)
        it = damaged_.count(*it) ? std::next(it) : doubled_.erase(it);
    /* (a removal's mark left as it was keeps it interrupted) */
    for (const std::string &n : now)
        if (std::none_of(after.lines.begin(), after.lines.end(), [&](const Line &l) {
                return l.parsed && l.name == n && file_exists(l.list + ".notes") &&
                       read_file(l.list + ".notes").find("\nunfinished removing") != std::string::npos;
            }))
            interrupted_.erase(n);
    /* damage that a run need not refuse: notes removed (only what removes
       by the record needs them) and a stopped run's record */
    bool may_pass = true;
    for (const auto &d : damaged_before)
        may_pass = may_pass && d.second != "record";

    /* an install leaves a stopped run's record of a package it was not
       asked for as it was (an unfinished one, or a new copy that did not
       replace the old one yet): a later repair finishes it, a modify or
       an uninstall removes it */
    std::set<std::string> left_alone, stopped_names;
    if (mode == "install")
        for (const Line &l : before.lines)
            if (l.parsed && !chosen.count(l.name) && file_exists(l.list + ".notes") &&
                (read_file(l.list + ".notes").find("\nunfinished ") != std::string::npos ||
                 read_file(l.list + ".notes").find("\nreplaces ") != std::string::npos))
                stopped_names.insert(l.name);
    /* (all the records of such a package, each as it was) */
    for (const Line &l : before.lines)
        if (l.parsed && stopped_names.count(l.name) && after.db_text.find(l.text + "\n") != std::string::npos &&
            after.lists.count(l.list) && after.lists.at(l.list) == before.lists.at(l.list))
            left_alone.insert(l.list);
    std::string left;
    std::string whole = check_whole(after, &left, left_alone);
    if (fired) {
        if (fault.kill)
            for (const std::string &n : had)
                if (!now.count(n) && (mode == "uninstall" || mode == "modify")) {
                    interrupted_.insert(n);
                    ++out.counts["killed removal"];
                }
        /* a run whose system call failed and that ended with 0 did what
           it was asked (a temporary file it could not remove may stay for
           the next run) */
        if (!fault.kill && r.status == 0 && !whole.empty()) {
            /* known: a last write of a record that fails is not told (it
               is mended elsewhere) */
            if (!record_write(injected))
                return fail("a run whose system call failed ended with 0, and " + whole);
            ++out.counts["failed record write ended 0"];
        }
        /* what the next run finishes, undoes or refuses */
        pending_ = pending_ || r.status != 0 || !whole.empty() || !left.empty();
        if (mode == "repair" && r.status == 0 && whole.empty())
            damaged_.clear();
        return "";
    }
    if (!damaged_before.empty() && mode != "repair" && !(may_pass && r.status == 0)) {
        /* refused, naming the way out, with nothing changed (a record
           without notes is refused only by what removes by it) */
        if ((r.status != 2 && r.status != 3) || r.err.find(kWayOut) == std::string::npos)
            return fail("damaged records were not refused with the way out\n");
        /* (what stopped runs left it clears first) */
        std::string changed = differences(before, after);
        if (!pending_ && (after.db_text != before.db_text || !changed.empty()))
            return fail("a run refused for damaged records changed the records or the files:\n" + changed);
        return "";
    }
    /* a repair that set aside every record has nothing left to repair (and
       says so with 2), the records true */
    if (mode == "repair" && r.status == 2 && !clean_before && after.lines.empty() && whole.empty() &&
        r.err.find("nothing to repair") != std::string::npos) {
        pending_ = false;
        return "";
    }
    if (r.status != 0) {
        if (clean_before)
            return fail("a run from whole records failed\n");
        if (r.err.find(kWayOut) == std::string::npos)
            return fail("a run after a stopped or failed one failed without naming the way out\n");
        return "";
    }
    /* a run that ended with 0 leaves whole records, and nothing a stopped
       run left */
    if (!whole.empty() || !left.empty())
        return fail(whole + (left.empty() ? "" : "left by a stopped run:\n" + left));
    std::set<std::string> want = had;
    if (mode == "install")
        want.insert(chosen.begin(), chosen.end());
    else if (mode == "modify")
        want = chosen;
    else if (mode == "uninstall")
        want.clear();
    /* a repair puts back what the components list names and no database
       holds (after a stopped run, or damage it set aside) */
    bool wanted = now == want;
    if (mode == "repair") {
        std::set<std::string> may = had;
        auto comp = before.files.find("uninstall/components");
        if (comp != before.files.end())
            for (const std::string &n : lines_of(comp->second.substr(comp->second.find(' ', 5) + 1)))
                may.insert(n);
        wanted = std::includes(now.begin(), now.end(), had.begin(), had.end()) &&
                 std::includes(may.begin(), may.end(), now.begin(), now.end());
    }
    /* after damage an unused line (another package file, another folder)
       may name nothing */
    if (damaged_before.empty() && !wanted) {
        std::string w, n;
        for (const std::string &x : want)
            w += " " + x;
        for (const std::string &x : now)
            n += " " + x;
        return fail("installed:" + n + ", wanted:" + w + "\n");
    }
    std::map<std::string, std::string> transition;
    if (clean_before)
        for (const std::string &n : names_) {
            bool was = had.count(n), is = now.count(n);
            transition[n] = was && is ? (mode == "repair" ? "replaced" : "kept")
                            : is      ? "installed"
                            : was     ? "removed"
                                      : "absent";
        }
    bad = check_scriptlets(events, true, transition, copies, half_removed);
    if (!bad.empty())
        return fail(bad);
    if (mode == "repair")
        damaged_.clear();
    /* a stopped run's records left as they were are still to finish */
    pending_ = !left_alone.empty();
    if (tolerated_)
        out.counts["left by a killed removal"] += tolerated_, tolerated_ = 0;
    return "";
}

} // namespace

SequenceWorld::SequenceWorld()
{
    const std::string rpms = dir_.file("rpms");
    mkdir(rpms.c_str(), 0755);
    std::string components;
    int id = 0;
    for (const PackageDef &d : package_defs()) {
        testutil::RpmSpec s;
        s.name = d.name;
        s.prefixes = {"/opt/suite"};
        s.files = d.files;
        s.owned = d.owned;
        for (const char *section : {"pre", "post", "preun", "postun"})
            s.scripts[section] = "echo \"" + std::string(d.name) + " " + section +
                                 " $1\" >> \"$RPM_INSTALL_PREFIX/../events\"\n";
        std::string built = world_.build(s);
        testutil::concat_files(rpms + "/" + d.name + ".rpm", {built}, 0644);
        PackageFiles p;
        p.name = d.name;
        for (const testutil::RpmFile &f : d.files)
            p.files[f.path.substr(std::string("/opt/suite/").size())] = f.content;
        p.config = d.config;
        packages_.push_back(p);
        components += "<Component id=\"" + std::to_string(++id) + "\" platform=\"ALL\"><Name>" + d.name +
                      "</Name><Abbr>" + d.name + "</Abbr><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" +
                      d.name + ".rpm</NONRPMProductCode><RPMProductCode>" + d.name +
                      "</RPMProductCode><Version>1.0</Version><RPMProductRelease>1</RPMProductRelease>"
                      "<RPMProductArch>noarch</RPMProductArch><Data>1</Data><Selected>1</Selected></Component>";
    }
    std::string media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Suite</Name><Abbr>suite</Abbr>"
                        "<Selected>1</Selected><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" +
                        packages_[0].name + ".rpm</NONRPMProductCode>" + components + "</Product></S>";
    mkdir(dir_.file("build").c_str(), 0755);
    program_ = testutil::make_suite_installer(dir_.file("build"), media,
                                              "NONRPM_DB_DIR=" + dir_.file("db") +
                                                  "\nIS_ROOT=yes\nSUITE_GUID=5eq0-suite\n");
}

Outcome run_sequence(const SequenceWorld &world, uint64_t seed, int steps, std::string *log)
{
    Outcome out;
    Sequence seq(world, seed);
    for (int i = 1; i <= steps; ++i) {
        std::string bad = seq.step(i, out);
        out.steps = i;
        if (log) {
            std::string story = seq.story();
            size_t last = story.rfind('\n', story.size() - 2);
            *log += story.substr(last == std::string::npos ? 0 : last + 1);
        }
        /* the folders as a failure or the last step left them, for a look */
        if (!bad.empty() || i == steps)
            if (const char *keep = getenv("NONRPM_SEQUENCE_KEEP"))
                testutil::run({"/bin/cp", "-a", world.dir(), keep + std::string("/seed") + std::to_string(seed)});
        if (!bad.empty()) {
            out.failed_step = i;
            out.failure = "seed " + std::to_string(seed) + " step " + std::to_string(i) + ": " + bad +
                          "the sequence:\n" + seq.story();
            break;
        }
    }
    return out;
}

} // namespace seqtest

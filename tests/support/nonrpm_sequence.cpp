#include "nonrpm_sequence.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "package.h"
#include "terminal.h"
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
    std::map<std::string, std::string> legacy; /* the other product's folder: relative path -> state */
    int set_aside = 0;                         /* the database folder's files kept aside */
    /* the records that a stopped install left (their notes say "staging"
       or "placing"): list path -> what of the package is on disk as the
       snapshot is taken, by "<list>.placed" (taken then: the run removes
       it with its record) */
    std::map<std::string, std::set<std::string>> stopped;
};

/* What "<list>.placed" proves on disk now: a path of the list (or its
   ".rpmnew") whose line carries the staged entry's identity
   ("?<device>:<inode> <path>") only while that entry stands there, neither
   what was there before its rename nor what came to the path when the
   rename was never done; a plain line proves nothing. */
std::set<std::string> placed_now(const std::string &list)
{
    std::set<std::string> out;
    if (!file_exists(list + ".placed"))
        return out;
    std::set<std::string> listed;
    if (file_exists(list))
        for (const std::string &p : lines_of(read_file(list)))
            listed.insert(p);
    const std::string text = read_file(list + ".placed");
    std::vector<std::string> lines = lines_of(text);
    if (!text.empty() && text.back() != '\n' && !lines.empty())
        lines.pop_back(); /* a line its run did not end */
    for (const std::string &line : lines) {
        if (line.empty() || line[0] != '?')
            continue;
        size_t space = line.find(' ');
        unsigned long long dev = 0, ino = 0;
        struct stat st;
        if (space == std::string::npos || sscanf(line.c_str() + 1, "%llu:%llu", &dev, &ino) != 2)
            continue;
        std::string path = line.substr(space + 1);
        const bool in_list = listed.count(path) ||
                             (ends_with(path, ".rpmnew") && listed.count(path.substr(0, path.size() - 7)));
        if (in_list && lstat(path.c_str(), &st) == 0 && (unsigned long long)st.st_dev == dev &&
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
    bool db_only = false; /* only calls on the database file */
    std::string text() const
    {
        return when == 0 ? "none"
                         : (kill ? "SIGKILL" : error) + " at " + cls + (db_only ? " of the database" : "") + " #" +
                               std::to_string(when);
    }
};

/* The system calls a fault is injected at, with how many of them a run
   makes at most (about; a point past the run's last is a run without a
   fault), for a kill and for an error. */
struct FaultClass {
    const char *name, *syscalls;
    int most;
    const char *errors; /* "" : kills only */
    bool db_only;       /* only calls on the database file */
};
const FaultClass kFaultClasses[] = {
    {"write", "write,pwrite64,writev", 500, "ENOSPC EIO", false},
    {"rename", "rename,renameat,renameat2", 40, "EIO ENOSPC", false},
    {"fsync", "fsync,fdatasync", 30, "EIO", false},
    {"unlink", "unlink,unlinkat", 60, "EIO", false},
    {"mkdir", "mkdir,mkdirat", 25, "ENOSPC", false},
    {"open", "openat", 700, "EIO", false},
    {"wait", "wait4", 16, "", false},
    /* a read of the database that fails is never an empty one */
    {"dbread", "openat,read", 4, "EIO", true},
};

class Sequence {
  public:
    Sequence(const SequenceWorld &world, uint64_t seed) : world_(world), rng_(seed)
    {
        dir_ = world.dir();
        target_ = dir_ + "/target";
        db_ = dir_ + "/db";
        legacy_ = dir_ + "/legacy";
        for (const PackageFiles &p : world.packages())
            names_.push_back(p.name);
        RunResult r = testutil::run({"/bin/rm", "-rf", target_, db_, legacy_, dir_ + "/tmp", dir_ + "/events"});
        if (r.status != 0)
            throw std::runtime_error("cannot empty " + dir_ + ": " + r.err);
        /* another product's package in the same database, first */
        r = run_other("install");
        if (r.status != 0)
            throw std::runtime_error("the other product cannot be installed: " + r.err);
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
        Snapshot other;
        walk(legacy_, "", other);
        for (const auto &f : other.files)
            if (!passing(f.first))
                s.legacy[f.first] = f.second;
        /* the records kept aside, each counted once: the pieces of one
           (its list, notes, placed list, scriptlets) may go in turn, a
           stopped run's by the next */
        if (DIR *d = opendir(db_.c_str())) {
            std::set<std::string> kept;
            while (struct dirent *e = readdir(d)) {
                std::string name = e->d_name;
                for (const char *suffix : {".damaged", ".lost"})
                    if (ends_with(name, suffix)) {
                        name.erase(name.size() - strlen(suffix));
                        for (const char *side : {".notes", ".placed", ".scripts", ".part"})
                            if (ends_with(name, side))
                                name.erase(name.size() - strlen(side));
                        kept.insert(name);
                    }
            }
            closedir(d);
            s.set_aside = (int)kept.size();
        }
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
            if (!l.parsed || !ours(l))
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
            if (l.parsed && ours(l))
                out.insert(l.name);
        return out;
    }

    /* a line of the suite's packages, not the other product's */
    bool ours(const Line &l) const { return std::find(names_.begin(), names_.end(), l.name) != names_.end(); }

    /* a silent run of the other product in its folder */
    RunResult run_other(const std::string &mode)
    {
        testutil::write_file(dir_ + "/other-answers", "RASK_INSTALL_DIR=" + legacy_ + "\nRASK_MODE=" + mode + "\n");
        mkdir((dir_ + "/tmp").c_str(), 0700);
        RunOptions opts;
        opts.cwd = dir_;
        opts.env["HOME"] = world_.home();
        opts.timeout_seconds = 300;
        return testutil::run({world_.other_program(), "--silent", dir_ + "/other-answers", "--log_file",
                              dir_ + "/other.log", "--TEMP_FOLDER", dir_ + "/tmp", "--INSTALL_MODE=NONRPM"},
                             opts);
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
    RunResult run_paged(const std::string &mode, const std::string &components, int page, bool interrupt);
    void wait_for_scriptlets();
    std::string check_ownership(const Snapshot &before, const Snapshot &after,
                                const std::map<std::string, std::string> &damaged);
    std::string check_whole(const Snapshot &after, std::string *left, const std::set<std::string> &left_alone = {});
    std::string check_scriptlets(const std::vector<std::string> &events, bool strict,
                                 const std::map<std::string, std::string> &transition,
                                 const std::map<std::string, int> &copies,
                                 const std::set<std::string> &half_removed = {});
    std::string leftovers(const Snapshot &after, const std::set<std::string> &left_alone);
    std::string check_precious(const Snapshot &after);

    const SequenceWorld &world_;
    std::mt19937_64 rng_;
    std::string dir_, target_, db_, legacy_;
    /* the user's own contents at a %config path (an edit, or a file where
       nothing stood): rpm never loses it, it stays in place or is saved
       as ".rpmsave" or ".rpmorig" (the latest of a path) */
    std::map<std::string, std::string> precious_;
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
        const std::string mine = "mine " + std::to_string(pick(1000)) + "\n";
        testutil::write_file(path, mine);
        if (rel == "etc/tool.conf" || rel == "etc/plain.conf")
            precious_[rel] = mine;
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
        precious_.erase(rel);
        return "user removed " + rel;
    }
    /* an installed configuration file edited */
    if (own.count(path) && (rel == "etc/tool.conf" || rel == "etc/plain.conf")) {
        const std::string edited = "edited " + std::to_string(pick(1000)) + "\n";
        testutil::write_file(path, edited);
        precious_[rel] = edited;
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
    /* the install records: not a record of the database, which every run
       that ends writes again from it (a name more is put back by a
       repair) */
    const std::string components = target_ + "/uninstall/components";
    if (chance(8) && file_exists(components)) {
        std::vector<std::string> names = lines_of(read_file(components));
        std::string text;
        if (!names.empty() && chance(50))
            names.erase(names.begin() + (long)pick(names.size()));
        else
            names.push_back(names_[pick(names_.size())]);
        for (const std::string &n : names)
            text += n + "\n";
        testutil::write_file(components, text);
        return "install records' components list now \"" + text.substr(0, text.size() ? text.size() - 1 : 0) + "\"";
    }
    if (lines.empty())
        return "";
    const Line &l = *lines[pick(lines.size())];
    const std::string db = db_ + "/" + kDbName;
    const std::string notes_path = l.list + ".notes";
    const std::string notes = file_exists(notes_path) ? read_file(notes_path) : "";
    std::string list = read_file(l.list);
    auto edit_line = [&](const std::string &changed) {
        std::string text = before.db_text;
        size_t at = text.find(l.text);
        text.replace(at, l.text.size(), changed);
        testutil::write_file(db, text);
    };
    /* the lists whose records the damage reaches, besides l's */
    std::vector<std::string> also, gone;
    std::string what;
    switch (pick(13)) {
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
    case 4: /* of a stopped run's record too */
        if (notes.empty() || unlink(notes_path.c_str()) != 0)
            return "";
        what = "notes removed";
        break;
    case 5: /* on a line of its own, after a last line that was cut */
        testutil::write_file(db, before.db_text +
                                     (before.db_text.empty() || before.db_text.back() == '\n' ? "" : "\n") +
                                     l.text + "\n");
        what = "database line doubled";
        break;
    case 6:
        edit_line("<:" + l.name + ":" + l.name + "-2.rpm:" + l.dir + ":" + l.list + ":>");
        what = "database line names package file " + l.name + "-2.rpm";
        break;
    case 7:
        edit_line("<:" + l.name + ":" + l.file + ":" + l.dir + "/bin:" + l.list + ":>");
        what = "database line names folder " + l.dir + "/bin";
        break;
    case 8: { /* notes cut */
        if (notes.empty())
            return "";
        size_t at = pick(notes.size());
        testutil::write_file(notes_path, notes.substr(0, at));
        what = "notes cut at byte " + std::to_string(at) + " of " + std::to_string(notes.size());
        break;
    }
    case 9: { /* a line of the notes edited: the mark of a stopped run gone, a
                 config's digest or a count changed */
        std::vector<std::string> note_lines = lines_of(notes);
        if (note_lines.size() < 2)
            return "";
        size_t i = pick(note_lines.size() - 1);
        std::string edited = note_lines[i];
        if (starts_with(edited, "unfinished ") || chance(30))
            edited.clear();
        else
            edited.back() = edited.back() == 'x' ? 'y' : 'x';
        std::string text;
        for (size_t k = 0; k < note_lines.size(); ++k)
            if (k != i || !edited.empty())
                text += (k == i ? edited : note_lines[k]) + "\n";
        testutil::write_file(notes_path, text);
        what = "notes line " + std::to_string(i) + " \"" + note_lines[i] + "\" " +
               (edited.empty() ? "removed" : "changed");
        break;
    }
    case 10: { /* a placed list's line naming a user's path, plain or with
                  the identity of the user's file */
        const std::string placed = l.list + ".placed";
        if (!file_exists(placed))
            return "";
        const std::string rel = kUserPaths[pick(sizeof kUserPaths / sizeof *kUserPaths)];
        const std::string path = target_ + "/" + rel;
        struct stat st;
        std::string line = path + "\n";
        if (lstat(path.c_str(), &st) == 0 && chance(50))
            line = "?" + std::to_string((unsigned long long)st.st_dev) + ":" +
                   std::to_string((unsigned long long)st.st_ino) + " " + line;
        testutil::write_file(placed, read_file(placed) + line);
        what = "placed list grown by \"" + line.substr(0, line.size() - 1) + "\"";
        break;
    }
    default: { /* the database cut before or within l's line: it and the
                  lines after it are lost or cannot be read (a cut of its
                  line feed alone leaves the line whole, which is no damage) */
        size_t at = before.db_text.find(l.text + "\n");
        if (at == std::string::npos)
            return "";
        const size_t into = pick(l.text.size());
        at += into;
        /* (l's line lost whole, no piece of it left) */
        if (into == 0)
            gone.push_back(l.list);
        testutil::write_file(db, before.db_text.substr(0, at));
        for (const Line &o : before.lines)
            if (o.parsed && &o != &l && before.db_text.find(o.text + "\n") >= before.db_text.find(l.text + "\n")) {
                also.push_back(o.list);
                gone.push_back(o.list);
            }
        /* a doubled line whose second copy the cut took is single again */
        const std::string kept = before.db_text.substr(0, at);
        for (const Line &o : before.lines) {
            size_t first = kept.find(o.text + "\n");
            if (o.parsed && doubled_.count(o.list) && first != std::string::npos &&
                kept.find(o.text + "\n", first + 1) == std::string::npos) {
                doubled_.erase(o.list);
                damaged_.erase(o.list);
            }
        }
        what = "database cut at byte " + std::to_string(at);
        break;
    }
    }
    /* a stopped run's record is finished or undone by the next run, by
       what its notes say went into place, not by its list */
    if (what == "database line doubled")
        doubled_.insert(l.list);
    else
        doubled_.erase(l.list);
    /* (the list of a run stopped while it placed its files proves
       nothing, its placed list does; nor does that of a repair stopped
       before its files went into place, whose record goes whole without
       it: the engine may leave such damage unseen, as the stopped run's,
       or refuse it) */
    const bool placing = notes.find("\nunfinished placing\n") != std::string::npos ||
                         notes.find("\nunfinished staging\n") != std::string::npos;
    damaged_[l.list] = what == "notes removed"                   ? "notes"
                       : placing && starts_with(what, "list ") ? "placing list"
                       : notes.find("\nunfinished ") != std::string::npos ? "unfinished"
                                                                            : "record";
    for (const std::string &o : also)
        damaged_[o] = "record";
    /* a line cut away whole whose run was stopped while it staged
       (nothing of it in place yet) is no damage: the next run undoes
       that run, line or no line */
    for (const std::string &o : gone)
        if (file_exists(o + ".notes") && read_file(o + ".notes").find("\nunfinished staging\n") != std::string::npos)
            damaged_.erase(o);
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
    f.db_only = c.db_only;
    f.kill = (roll < 20 && !c.db_only) || !*c.errors;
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
        if (fault.db_only)
            argv.insert(argv.begin() + 1, {"-P", db_ + "/" + kDbName});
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

/* A run on the console of the paged installer, stopped at a page (0 the
   folder, 1 whether to go on): by Ctrl-C and "y" at the interrupt
   question, or by "no" at the second page. */
RunResult Sequence::run_paged(const std::string &mode, const std::string &components, int page, bool interrupt)
{
    mkdir((dir_ + "/tmp").c_str(), 0700);
    step_log_ = dir_ + "/step.log";
    unlink(step_log_.c_str());
    std::vector<std::string> argv = {world_.paged_program(), "--log_file", step_log_, "--TEMP_FOLDER", dir_ + "/tmp",
                                     "--INSTALL_MODE=NONRPM", "--RASK_MODE=" + mode, "--RASK_INSTALL_DIR=" + target_};
    if (!components.empty())
        argv.push_back("--COMPONENTS=" + components);
    testutil::Pty p(argv, dir_, {{"HOME", world_.home()}});
    bool at = p.expect("Folder", 120000);
    if (at && page == 1) {
        p.send("\n");
        at = p.expect("Go on", 120000);
    }
    if (at && interrupt) {
        p.signal(SIGINT);
        if (p.expect("process?(Yes/No)", 60000))
            p.send("y\n");
    } else if (at) {
        p.send("no\n");
    }
    RunResult r;
    r.status = p.wait(300000);
    r.timed_out = r.status == -1;
    r.err = p.seen();
    return r;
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
        /* (a stopped run's record left as it was keeps its placed list;
           the other product's record whose line the sequence damaged is
           left as it is by the suite's runs, named by no line) */
        const bool theirs_left = starts_with(list, ".legacy.rpm_") && damaged_.count(db_ + "/" + list);
        if (starts_with(n, ".rask-") || ends_with(n, ".part") ||
            (ends_with(n, ".placed") && !left_alone.count(db_ + "/" + list)) || (!named.count(list) && !theirs_left))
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
        /* the other product's lines are its own (cut, they begin as its) */
        if (l.parsed ? !ours(l) : starts_with(l.text, "<:legacy:") || starts_with("<:legacy:", l.text))
            continue;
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

/* Whether each of the user's own contents at a %config path is still
   there, in place or saved beside it as rpm saves it. */
std::string Sequence::check_precious(const Snapshot &after)
{
    std::string bad;
    for (const auto &p : precious_) {
        bool kept = false;
        for (const char *suffix : {"", ".rpmsave", ".rpmorig"}) {
            auto f = after.files.find(p.first + suffix);
            kept = kept || (f != after.files.end() && starts_with(f->second, "file ") &&
                            f->second.substr(f->second.find(' ', 5) + 1) == p.second);
        }
        if (!kept)
            bad += "  " + p.first + ": the user's \"" + p.second.substr(0, p.second.size() - 1) +
                   "\" is neither there nor saved beside it\n";
    }
    return bad.empty() ? "" : "the user's configuration lost:\n" + bad;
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
    /* damage of the other product's record, and of the suite's */
    bool theirs_damaged = false, ours_damaged = false, ours_unseen = false;
    /* (but one that a finished record's notes still set aside, where a
       repair stopped in its last step: any next run ends that first) */
    auto ending = [&](const std::string &list) {
        return std::any_of(before.lines.begin(), before.lines.end(), [&](const Line &l) {
            const std::string notes = l.parsed && file_exists(l.list + ".notes") ? read_file(l.list + ".notes") : "";
            return notes.find("\nunfinished ") == std::string::npos &&
                   notes.find("\nsets-aside " + list + "\n") != std::string::npos;
        });
    };
    for (const auto &d : damaged_before)
        if (!ending(d.first))
            (starts_with(d.first, db_ + "/.legacy.rpm_") ? theirs_damaged
             : d.second == "placing list"                ? ours_unseen
                                                         : ours_damaged) = true;

    /* the run */
    std::string mode, answers, components;
    std::set<std::string> chosen(names_.begin(), names_.end());
    int roll = (int)pick(100);
    if (theirs_damaged && chance(40))
        mode = "other-repair";
    else if (had.empty() || roll < 30)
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
        for (const std::string &n : names_)
            if (chosen.count(n))
                components += (components.empty() ? "" : ";") + n;
        answers = "COMPONENTS=" + components + "\n";
    }
    /* a stop at a page of the console, or a repair without its package
       files: neither changes a record */
    const bool paged = mode != "other-repair" && chance(6);
    const bool missing = !paged && mode == "repair" && chance(10);
    Fault fault = paged || missing || mode == "other-repair" ? Fault() : choose_fault();
    std::string injected, variant;
    RunResult r;
    if (mode == "other-repair") {
        r = run_other("repair");
    } else if (paged) {
        const int page = (int)pick(2);
        const bool interrupt = page == 0 || chance(50);
        variant = std::string(" stopped at page ") + (page ? "\"Go on\"" : "\"Folder\"") +
                  (interrupt ? " by Ctrl-C" : " by no");
        r = run_paged(mode, components, page, interrupt);
    } else if (missing) {
        variant = " without its package files";
        if (rename(world_.rpms().c_str(), (world_.rpms() + ".away").c_str()) != 0)
            throw std::runtime_error("cannot move " + world_.rpms());
        r = run(mode, answers, fault, &injected);
        if (rename((world_.rpms() + ".away").c_str(), world_.rpms().c_str()) != 0)
            throw std::runtime_error("cannot move " + world_.rpms() + " back");
    } else {
        r = run(mode, answers, fault, &injected);
    }
    const bool fired = !injected.empty();
    if (fault.kill && fired)
        wait_for_scriptlets();
    said += " " + mode + (answers.empty() ? "" : " " + answers.substr(0, answers.size() - 1)) + variant + ", fault " +
            fault.text() + (fault.when ? fired ? " (fired)" : " (not reached)" : "") + ", status " +
            std::to_string(r.status);
    ++out.counts[mode];
    if (paged)
        ++out.counts["stopped at a page"];
    if (missing)
        ++out.counts["repair without packages"];
    if (fired)
        ++out.counts[fault.kill ? "kill" : fault.db_only ? "database read error" : "error"];
    story_ += said + "\n";

    std::string events_text = file_exists(dir_ + "/events") ? read_file(dir_ + "/events") : "";
    std::vector<std::string> events = lines_of(events_text.substr(std::min(events_seen_, events_text.size())));
    events_seen_ = events_text.size();
    Snapshot after = snapshot();
    std::set<std::string> now = recorded(after);
    if (after.set_aside > before.set_aside)
        out.counts["set aside"] += after.set_aside - before.set_aside;

    auto fail = [&](const std::string &what) {
        std::string log = file_exists(step_log_) ? read_file(step_log_) : "";
        std::vector<std::string> tail = lines_of(log);
        std::string last;
        for (size_t i = tail.size() > 40 ? tail.size() - 40 : 0; i < tail.size(); ++i)
            last += "    " + tail[i] + "\n";
        return what + "standard error: " + r.err + (injected.empty() ? "" : "injected: " + injected) +
               "database before:\n" + before.db_text + "database after:\n" + after.db_text + "the log's end:\n" + last;
    };

    /* never a removal or change of what no proven record owns, of the
       other product's files, nor the user's configuration lost */
    std::string bad = check_ownership(before, after, damaged_before);
    if (!bad.empty())
        return fail(bad);
    if (before.legacy != after.legacy)
        return fail("the other product's files changed\n");
    bad = check_precious(after);
    if (!bad.empty())
        return fail(bad);
    /* a record is kept aside only where the sequence damaged one */
    if (after.set_aside > before.set_aside && damaged_before.empty())
        return fail("a record was set aside, though none was damaged\n");
    if (r.timed_out)
        return fail("the run did not end\n");
    if (fault.kill && fired && r.status != 128 + 9)
        return fail("a run killed ended with " + std::to_string(r.status) + "\n");
    bad = check_scriptlets(events, false, {}, copies);
    if (!bad.empty())
        return fail(bad);

    /* a damaged record is mended once its list is no longer there under
       its name (set aside, or gone with its package); a doubled line that
       a stopped repair made single again is whole (one whose two lines a
       stopped repair dropped is still to set aside, by the next run) */
    std::multiset<std::string> named;
    for (const Line &l : after.lines)
        if (l.parsed)
            named.insert(l.list);
    for (auto it = damaged_.begin(); it != damaged_.end();)
        it = file_exists(it->first) && !(doubled_.count(it->first) && named.count(it->first) == 1)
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

    /* an install leaves a stopped run's record of a package it was not
       asked for as it was (an unfinished one, or a new copy that did not
       replace the old one yet): a later repair finishes it, a modify or
       an uninstall removes it */
    std::set<std::string> left_alone, stopped_names;
    if (mode == "install")
        for (const Line &l : before.lines)
            if (l.parsed && ours(l) && !chosen.count(l.name) && file_exists(l.list + ".notes") &&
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
    /* nothing changed by a run refused or stopped before its first change
       (but what stopped runs left, which it clears first) */
    auto unchanged = [&]() -> std::string {
        std::string changed = differences(before, after);
        if (!pending_ && (after.db_text != before.db_text || !changed.empty()))
            return "a run that changes nothing changed the records or the files:\n" + changed;
        return "";
    };
    if (fired && (fault.kill || r.status != 0)) {
        if (fault.kill)
            for (const std::string &n : had)
                if (!now.count(n) && (mode == "uninstall" || mode == "modify")) {
                    interrupted_.insert(n);
                    ++out.counts["killed removal"];
                }
        /* a read of the database that failed stops the run first */
        if (fault.db_only && r.status != 2)
            return fail("a run whose read of the database failed ended with " + std::to_string(r.status) + "\n");
        if (fault.db_only && !(bad = unchanged()).empty())
            return fail(bad);
        /* what the next run finishes or undoes */
        pending_ = true;
        return "";
    }
    if (paged) {
        /* the user's stop (4); a run refused by damage before its pages
           ends with 2, naming the way out */
        if (r.status != 4 && !(r.status == 2 && !damaged_before.empty() && r.err.find(kWayOut) != std::string::npos))
            return fail("a run stopped at a page ended with " + std::to_string(r.status) + "\n");
        return unchanged().empty() ? "" : fail(unchanged());
    }
    if (missing) {
        if (r.status != 2)
            return fail("a repair without its package files ended with " + std::to_string(r.status) + "\n");
        return unchanged().empty() ? "" : fail(unchanged());
    }
    /* damage the sequence made is refused by all but a repair, naming the
       way out, nothing changed; a repair mends its own product's and
       leaves another's as it is, with a warning naming that one's way out */
    const bool repairs = mode == "repair" || mode == "other-repair";
    const bool foreign = mode == "repair" ? theirs_damaged : mode == "other-repair" && ours_damaged;
    if (!repairs && (theirs_damaged || ours_damaged)) {
        if (r.status != 2 || r.err.find(kWayOut) == std::string::npos)
            return fail("damaged records were not refused with the way out\n");
        if (theirs_damaged && r.err.find("repair the suite that installed it with its own installer") == std::string::npos)
            return fail("another product's damaged record was not named with its own way out\n");
        return unchanged().empty() ? "" : fail(unchanged());
    }
    /* (a repair of a suite none of whose records is left, as after a
       cut that took a stopped install's line, has nothing to repair: 2) */
    const bool none_of_ours = mode == "repair" && !ours_damaged && !ours_unseen &&
                              std::none_of(before.lines.begin(), before.lines.end(),
                                           [&](const Line &l) { return l.parsed && ours(l); });
    if (foreign && (r.status != (none_of_ours ? 2 : 3) ||
                    r.err.find("repair the suite that installed it with its own installer") == std::string::npos))
        return fail("a repair beside another product's damaged record did not leave it with a warning\n");
    if (foreign && none_of_ours)
        return unchanged().empty() ? "" : fail(unchanged());
    /* damage the engine may leave unseen: refused as damage, or not at all */
    if (ours_unseen && !foreign) {
        if (!repairs && r.status == 2 && r.err.find(kWayOut) != std::string::npos)
            return unchanged().empty() ? "" : fail(unchanged());
        if (mode == "other-repair" && r.status == 3 &&
            r.err.find("repair the suite that installed it with its own installer") != std::string::npos)
            return "";
    }
    /* the engine never refuses what it left itself */
    if (r.status != (foreign ? 3 : 0))
        return fail(clean_before ? "a run from whole records failed\n"
                                 : "a run after a stopped or failed one failed: it refused what the engine left\n");
    if (mode == "other-repair")
        return "";
    /* a run that ended with 0 leaves whole records, and nothing a stopped
       run left (but, where a system call of it failed, a file it could
       not remove, which the next run clears) */
    if (!whole.empty() || (!left.empty() && !fired))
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
        for (auto it = damaged_.begin(); it != damaged_.end();)
            it = starts_with(it->first, db_ + "/.legacy.rpm_") ? std::next(it) : damaged_.erase(it);
    else if (mode == "other-repair")
        for (auto it = damaged_.begin(); it != damaged_.end();)
            it = starts_with(it->first, db_ + "/.legacy.rpm_") ? damaged_.erase(it) : std::next(it);
    /* a stopped run's records left as they were are still to finish, and
       what a failed call left */
    pending_ = !left_alone.empty() || !left.empty();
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
    const std::string ini = "NONRPM_DB_DIR=" + dir_.file("db") + "\nIS_ROOT=yes\nSUITE_GUID=5eq0-suite\n";
    program_ = testutil::make_suite_installer(dir_.file("build"), media, ini);
    mkdir(dir_.file("paged").c_str(), 0755);
    paged_ = testutil::make_suite_installer(dir_.file("paged"), media, ini, true);
    /* another product in the same database: its own package and folder */
    const std::string others = dir_.file("other-rpms");
    mkdir(others.c_str(), 0755);
    testutil::RpmSpec s;
    s.name = "legacy";
    s.prefixes = {"/opt/suite"};
    s.files = {{"/opt/suite/bin/legacy", "legacy\n", 0755}, {"/opt/suite/etc/legacy.conf", "legacy\n"}};
    s.owned = {"%dir /opt/suite", "/opt/suite/bin", "%dir /opt/suite/etc", "%config /opt/suite/etc/legacy.conf"};
    testutil::concat_files(others + "/legacy.rpm", {world_.build(s)}, 0644);
    std::string other_media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Legacy</Name><Abbr>legacy</Abbr>"
                              "<Selected>1</Selected><RPMFileDir>" + others + "</RPMFileDir><NONRPMProductCode>"
                              "legacy.rpm</NONRPMProductCode><Component id=\"1\" platform=\"ALL\"><Name>legacy"
                              "</Name><Abbr>legacy</Abbr><RPMFileDir>" + others + "</RPMFileDir><NONRPMProductCode>"
                              "legacy.rpm</NONRPMProductCode><RPMProductCode>legacy</RPMProductCode><Version>1.0"
                              "</Version><RPMProductRelease>1</RPMProductRelease><RPMProductArch>noarch"
                              "</RPMProductArch><Data>1</Data><Selected>1</Selected></Component></Product></S>";
    mkdir(dir_.file("other").c_str(), 0755);
    other_ = testutil::make_suite_installer(dir_.file("other"), other_media,
                                            "NONRPM_DB_DIR=" + dir_.file("db") + "\nIS_ROOT=yes\nSUITE_GUID=1eg4-other\n");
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

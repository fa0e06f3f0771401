/* What the non-RPM route knows of a package's files beyond its file list:
   the header's file table (types, flags, digests), the record's own notes
   beside the list, paths that another record lists, conflicts between
   packages, and the configuration files the user changed. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "file.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "rpm_extract.h"
#include "rpm_provider.h"
#include "utils.h"

namespace {

enum {
    TAG_FILESIZES = 1028,
    TAG_FILEMODES = 1030,
    TAG_FILEDIGESTS = 1035,
    TAG_FILELINKTOS = 1036,
    TAG_FILEFLAGS = 1037,
    TAG_FILEUSERNAME = 1039,
    TAG_FILEGROUPNAME = 1040,
    TAG_DIRINDEXES = 1116,
    TAG_BASENAMES = 1117,
    TAG_DIRNAMES = 1118,
    TAG_FILEDIGESTALGO = 5011,
    TAG_LONGFILESIZES = 5008,
    TYPE_INT16 = 3,
    TYPE_INT32 = 4,
    TYPE_INT64 = 5,
};

/* The numbers of an INT16 or INT32 entry; false when it is absent. */
bool header_ints(const rpm_header &h, int tag, std::vector<uint32_t> *out)
{
    const rpm_header_entry *e = h.find(tag);
    if (!e || (e->type != TYPE_INT16 && e->type != TYPE_INT32))
        return false;
    size_t width = e->type == TYPE_INT16 ? 2 : 4;
    if (e->offset < 0 || e->count < 0 || (size_t)e->offset + width * (size_t)e->count > h.data.size())
        return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(h.data.data()) + e->offset;
    out->clear();
    for (int32_t i = 0; i < e->count; ++i, p += width)
        out->push_back(width == 2 ? (uint32_t)(p[0] << 8 | p[1])
                                  : (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
    return true;
}

/* The sizes of the files: the 64-bit entry of a package with big files,
   else the 32-bit one. */
bool header_sizes(const rpm_header &h, std::vector<uint64_t> *out)
{
    const rpm_header_entry *e = h.find(TAG_LONGFILESIZES);
    if (e && e->type == TYPE_INT64 && e->offset >= 0 && e->count >= 0 &&
        (size_t)e->offset + 8 * (size_t)e->count <= h.data.size()) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(h.data.data()) + e->offset;
        out->clear();
        for (int32_t i = 0; i < e->count; ++i, p += 8) {
            uint64_t v = 0;
            for (int k = 0; k < 8; ++k)
                v = v << 8 | p[k];
            out->push_back(v);
        }
        return true;
    }
    std::vector<uint32_t> small;
    if (!header_ints(h, TAG_FILESIZES, &small))
        return false;
    out->assign(small.begin(), small.end());
    return true;
}

void tell(const std::string &line)
{
    print_log("%s", line.c_str());
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

/* Whether something stands at a configuration file's path that is the
   user's to keep when it is not the package's copy: a file, and as rpm
   counts them a link, a special file or a folder too (kept whole under
   its saved name). */
bool config_present(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* The contents at a configuration file's path as rpm compares them with
   a digest: a regular file's digest; for a link or a special file a text
   that no digest equals, so that it counts as changed. */
std::string config_digest(const std::string &path, int algo)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return rpm_file_digest(path, algo);
    return S_ISLNK(st.st_mode) ? "(a link)" : S_ISDIR(st.st_mode) ? "(a folder)" : "(a special file)";
}

} // namespace

/* ---- the header's file table ------------------------------------------------ */

bool nonrpm_read_file_table(const char *rpm_file, const std::string &dest, nonrpm_file_table *table,
                            std::string *why)
{
    // trust: a package file, checked by the install loop before it is used (untrusted_inputs)
    int fd = open(rpm_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    rpm_header h;
    bool ok = rpm_header_read_tags(fd,
                                   {RPMTAG_NAME, RPMTAG_PREFIXES, TAG_FILEMODES, TAG_FILEDIGESTS, TAG_FILELINKTOS,
                                    TAG_FILEFLAGS, TAG_DIRINDEXES, TAG_BASENAMES, TAG_DIRNAMES, TAG_FILEDIGESTALGO,
                                    TAG_FILESIZES, TAG_LONGFILESIZES, TAG_FILEUSERNAME, TAG_FILEGROUPNAME},
                                   &h, why);
    close(fd);
    if (!ok)
        return false;
    table->files.clear();
    h.text(RPMTAG_NAME, &table->name);
    std::vector<std::string> prefixes, bases, dirs, digests, links, users, groups;
    std::vector<uint32_t> indexes, modes, flags, algo;
    std::vector<uint64_t> sizes;
    h.strings(RPMTAG_PREFIXES, &prefixes);
    table->algo = header_ints(h, TAG_FILEDIGESTALGO, &algo) && !algo.empty() ? (int)algo[0] : 1;
    if (!h.strings(TAG_BASENAMES, &bases))
        return true; /* a package without files */
    if (prefixes.size() != 1 || !h.strings(TAG_DIRNAMES, &dirs) || !header_ints(h, TAG_DIRINDEXES, &indexes) ||
        indexes.size() != bases.size()) {
        *why = "its header has no usable file table";
        return false;
    }
    h.strings(TAG_FILEDIGESTS, &digests);
    h.strings(TAG_FILELINKTOS, &links);
    h.strings(TAG_FILEUSERNAME, &users);
    h.strings(TAG_FILEGROUPNAME, &groups);
    header_ints(h, TAG_FILEMODES, &modes);
    header_ints(h, TAG_FILEFLAGS, &flags);
    header_sizes(h, &sizes);
    for (size_t i = 0; i < bases.size(); ++i) {
        if (indexes[i] >= dirs.size())
            continue;
        std::string rel;
        if (!file_path_below(prefixes[0], dirs[indexes[i]] + bases[i], &rel))
            continue; /* the unpack refuses such a package */
        nonrpm_file_entry e;
        e.path = rel.empty() ? dest : dest + "/" + rel;
        e.mode = i < modes.size() ? modes[i] : 0;
        e.flags = i < flags.size() ? flags[i] : 0;
        e.digest = i < digests.size() ? digests[i] : "";
        e.link = i < links.size() ? links[i] : "";
        e.size = i < sizes.size() ? sizes[i] : 0;
        e.user = i < users.size() ? users[i] : "";
        e.group = i < groups.size() ? groups[i] : "";
        table->files.push_back(std::move(e));
    }
    return true;
}

rpm_owner_map nonrpm_file_owners(const nonrpm_file_table &table, const std::string &dest)
{
    std::unordered_map<std::string, uid_t> uids;
    std::unordered_map<std::string, gid_t> gids;
    /* an id by its name, once a name; a name the machine lacks is root's */
    auto id_of = [](const std::string &name, bool user, auto *cache) {
        auto it = cache->find(name);
        if (it != cache->end())
            return it->second;
        unsigned id = 0;
        bool found = false;
        if (user) {
            struct passwd pw, *got = nullptr;
            std::vector<char> buf(16384);
            found = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &got) == 0 && got;
            id = found ? got->pw_uid : 0;
        } else {
            struct group gr, *got = nullptr;
            std::vector<char> buf(16384);
            found = getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &got) == 0 && got;
            id = found ? got->gr_gid : 0;
        }
        if (!found)
            tell("warning: " + std::string(user ? "user " : "group ") + name + " does not exist - using root");
        (*cache)[name] = id;
        return (decltype(it->second))id;
    };
    rpm_owner_map owners;
    for (const nonrpm_file_entry &e : table.files) {
        std::string rel;
        if (e.user.empty() || e.group.empty() || !file_path_below(dest, e.path, &rel) || rel.empty())
            continue;
        owners[rel] = {id_of(e.user, true, &uids), id_of(e.group, false, &gids)};
    }
    return owners;
}

/* ---- room on the disk ------------------------------------------------------- */

namespace {

/* A count of bytes in the unit rpm gives it in. */
std::string bytes_text(uint64_t n)
{
    if (n >= 1024 * 1024)
        return std::to_string((n + 1024 * 1024 - 1) / (1024 * 1024)) + "MB";
    return std::to_string((n + 1023) / 1024) + "KB";
}

} // namespace

std::string nonrpm_room_missing(const nonrpm_file_table &table, const std::string &dest)
{
    struct statvfs fs;
    if (statvfs(dest.c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY))
        return ""; /* the writes themselves say what is wrong */
    uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    if (block == 0)
        return "";
    /* as rpm counts: each file in whole blocks, each entry an inode, and a
       twentieth more of both for the file system's own needs */
    uint64_t blocks = 0, inodes = 0;
    for (const nonrpm_file_entry &f : table.files) {
        if (f.flags & NONRPM_FILE_GHOST)
            continue;
        ++inodes;
        if (S_ISREG(f.mode))
            blocks += (f.size + block - 1) / block;
    }
    blocks = blocks * 21 / 20;
    inodes = inodes * 21 / 20;
    std::string missing;
    if (blocks > fs.f_bavail)
        missing = bytes_text((blocks - fs.f_bavail) * block) + " more space";
    /* file systems without a count of inodes report none at all */
    if (fs.f_files > 0 && inodes > fs.f_favail)
        missing += (missing.empty() ? "" : " and ") + std::to_string(inodes - fs.f_favail) + " more inodes";
    if (missing.empty())
        return "";
    return "its files need " + missing + " on the file system of " + dest;
}

/* ---- the record's notes ----------------------------------------------------- */

std::string nonrpm_notes_path(const std::string &list)
{
    return list + ".notes";
}

std::string nonrpm_placed_path(const std::string &list)
{
    return list + ".placed";
}

std::string nonrpm_kept_scripts_path(const std::string &list)
{
    return list + ".scripts";
}

namespace {

/* The first line of notes that carry their own digest (as its last line,
   "seal sha256 <hex>" over every byte before it): notes without it are an
   older record's, whose other lines prove nothing. */
const char kNotesFormat[] = "format 2\n";
const char kNotesSeal[] = "seal sha256 ";

} // namespace

bool nonrpm_write_notes(const std::string &list, const nonrpm_notes &notes)
{
    std::string text = kNotesFormat;
    text += "members " + std::to_string(notes.members) + "\n";
    if (!notes.unfinished.empty())
        text += "unfinished " + notes.unfinished + "\n";
    /* the copy it replaces first, then every older one */
    if (!notes.replaces.empty())
        text += "replaces " + notes.replaces + "\n";
    for (const std::string &older : notes.replaced)
        if (older != notes.replaces)
            text += "replaces " + older + "\n";
    for (const std::string &aside : notes.sets_aside)
        text += "sets-aside " + aside + "\n";
    for (const std::string &line : notes.sets_aside_lines)
        text += "sets-aside-line " + line + "\n";
    if (!notes.list_digest.empty())
        text += "digest sha256 " + notes.list_digest + "\n";
    if (!notes.line_name.empty())
        text += "line-name " + notes.line_name + "\n";
    if (!notes.line_file.empty())
        text += "line-file " + notes.line_file + "\n";
    if (!notes.line_dir.empty())
        text += "line-dir " + notes.line_dir + "\n";
    if (!notes.dir_id.empty())
        text += "folder-id " + notes.dir_id + "\n";
    for (const std::string &dir : notes.made_dirs)
        text += "folder " + dir + "\n";
    for (const std::string &ghost : notes.ghosts)
        text += "ghost " + ghost + "\n";
    for (const nonrpm_notes::config &c : notes.configs)
        text += "config " + std::string(c.noreplace ? "1 " : "0 ") + std::to_string(c.algo) + " " + c.digest + " " +
                c.path + "\n";
    std::string seal = rpm_text_digest(text, 8);
    if (seal.empty()) {
        errno = EIO;
        return false;
    }
    text += kNotesSeal + seal + "\n";
    return file_replace(nonrpm_notes_path(list).c_str(), text.data(), text.size(), 0644) == 0;
}

bool nonrpm_read_notes(const std::string &list, nonrpm_notes *notes)
{
    *notes = nonrpm_notes();
    std::string text;
    const std::string path = nonrpm_notes_path(list);
    if (!nonrpm_read_file(path, text)) {
        /* notes that are there but cannot be read are never "none" */
        if (errno != ENOENT && errno != ENOTDIR)
            nonrpm_stop_unreadable(path, errno);
        return false;
    }
    /* notes written with their own digest are read only when it matches:
       a cut or edited line (a config, the mark of a stopped run) would
       change what a removal keeps */
    if (text.compare(0, strlen(kNotesFormat), kNotesFormat) == 0) {
        size_t seal = text.rfind(std::string("\n") + kNotesSeal);
        size_t hex = seal == std::string::npos ? 0 : seal + 1 + strlen(kNotesSeal);
        if (seal == std::string::npos || text.back() != '\n' || text.find('\n', hex) != text.size() - 1 ||
            rpm_text_digest(text.substr(0, seal + 1), 8) != text.substr(hex, text.size() - 1 - hex)) {
            print_log("nonrpm_read_notes: %s does not match its own digest", path.c_str());
            notes->broken = true;
            return false;
        }
        notes->sealed = true;
        text.erase(seal + 1);
    }
    notes->known = true;
    for (const std::string &line : rpm_split(text, '\n')) {
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        std::string key = line.substr(0, space), rest = line.substr(space + 1);
        if (key == "members") {
            notes->members = atoll(rest.c_str());
        } else if (key == "unfinished") {
            notes->unfinished = rest;
        } else if (key == "replaces") {
            if (notes->replaces.empty())
                notes->replaces = rest;
            notes->replaced.push_back(rest);
        } else if (key == "sets-aside") {
            notes->sets_aside.push_back(rest);
        } else if (key == "sets-aside-line") {
            notes->sets_aside_lines.push_back(rest);
        } else if (key == "digest") {
            /* "sha256 <hex>"; an algorithm this program does not know is a
               digest that cannot match */
            notes->list_digest = rest.compare(0, 7, "sha256 ") == 0 ? rest.substr(7) : "?" + rest;
        } else if (key == "line-name") {
            notes->line_name = rest;
        } else if (key == "line-file") {
            notes->line_file = rest;
        } else if (key == "line-dir") {
            notes->line_dir = rest;
        } else if (key == "folder-id") {
            notes->dir_id = rest;
        } else if (key == "folder") {
            notes->made_dirs.push_back(rest);
        } else if (key == "ghost") {
            notes->ghosts.push_back(rest);
        } else if (key == "config") {
            /* "<noreplace> <algorithm> <digest> <path>": the path last, as it may hold spaces */
            nonrpm_notes::config c;
            std::vector<std::string> parts;
            size_t from = 0;
            for (int i = 0; i < 3; ++i) {
                size_t end = rest.find(' ', from);
                if (end == std::string::npos)
                    break;
                parts.push_back(rest.substr(from, end - from));
                from = end + 1;
            }
            if (parts.size() != 3 || from >= rest.size())
                continue;
            c.noreplace = parts[0] == "1";
            c.algo = atoi(parts[1].c_str());
            c.digest = parts[2];
            c.path = rest.substr(from);
            notes->configs.push_back(c);
        }
    }
    return true;
}

namespace {

/* The paths a file list holds, as its readers count them. */
long long listed_count(const std::string &text)
{
    long long n = 0;
    for (const std::string &line : rpm_split(text, '\n'))
        n += !line.empty();
    return n;
}

} // namespace

bool nonrpm_note_list(const std::string &list, nonrpm_notes *notes)
{
    std::string text;
    if (!nonrpm_read_file(list, text))
        return false;
    /* the digest of the text read, never of a second read */
    std::string digest = rpm_text_digest(text, 8);
    if (digest.empty())
        return false;
    notes->members = listed_count(text);
    notes->list_digest = digest;
    return true;
}

std::string nonrpm_list_mismatch(const std::string &list, const nonrpm_notes &notes)
{
    if (!notes.known || notes.unfinished == "placing")
        return "";
    std::string text;
    if (!nonrpm_read_record(list, text))
        return "its file list " + list + " is not there";
    long long count = listed_count(text);
    if (count != notes.members)
        return "its file list " + list + " holds " + std::to_string(count) + " paths, its notes " +
               std::to_string(notes.members);
    /* the text the one reader read (a read that fails stops the run),
       never a second read, whose failure would look like another list */
    if (!notes.list_digest.empty() && rpm_text_digest(text, 8) != notes.list_digest)
        return "its file list " + list + " is not the one its notes name (another digest)";
    return "";
}

bool nonrpm_piece_of_noted_line(const std::string &piece, const nonrpm_notes &notes, const std::string &list)
{
    if (piece.empty() || !notes.sealed)
        return false;
    const std::string whole =
        "<:" + notes.line_name + ":" + notes.line_file + ":" + notes.line_dir + ":" + list + ":>";
    return whole.find(piece) != std::string::npos;
}

bool nonrpm_list_is_leftover(const std::string &list, const std::vector<std::string> &db_lines)
{
    /* a copy that a finished record replaced: its line went first, and
       its files are that record's now */
    for (const std::string &line : db_lines) {
        nonrpm_record r;
        nonrpm_notes newer;
        if (nonrpm_parse_line(line, &r) == nonrpm_line::record && r.list != list &&
            nonrpm_read_notes(r.list, &newer) && newer.sealed && newer.unfinished.empty() &&
            std::find(newer.replaced.begin(), newer.replaced.end(), list) != newer.replaced.end())
            return true;
    }
    nonrpm_notes notes;
    /* a run placing files had written its line first: one whose line is
       gone lost it, and what it placed (files, scriptlets) is on disk; a
       line cut or garbled may still be this one's (a removal that was
       stopped before it dropped the line has files left to remove) */
    if (nonrpm_read_notes(list, &notes)) {
        if (!notes.sealed || notes.unfinished.empty() || notes.unfinished == "placing")
            return false;
        for (const std::string &line : db_lines) {
            nonrpm_record r;
            if (nonrpm_parse_line(line, &r) == nonrpm_line::invalid && nonrpm_piece_of_noted_line(line, notes, list))
                return false;
        }
        return true;
    }
    if (notes.broken)
        return false;
    /* without notes: a name a run took and wrote nothing under */
    std::string text;
    return !nonrpm_read_record(list, text) || text.empty();
}

std::string nonrpm_quoted_line(const std::string &line)
{
    std::string out;
    for (unsigned char c : line) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char buf[8];
            snprintf(buf, sizeof buf, c == '\\' ? "\\\\" : "\\x%02x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

std::string nonrpm_record_unproven(const nonrpm_record &r, const std::string &db_dir, const nonrpm_notes &notes,
                                   const std::unordered_set<std::string> *header, bool *header_wanted)
{
    if (header_wanted)
        *header_wanted = false;
    /* the list is the database's own: one in another folder is another
       database's, which this run neither holds nor may change */
    size_t slash = r.list.rfind('/');
    std::string folder = slash == std::string::npos ? "" : r.list.substr(0, slash ? slash : 1);
    std::string leaf = slash == std::string::npos ? r.list : r.list.substr(slash + 1);
    if (!db_dir.empty() && folder != db_dir && !utils_same_folder(folder, db_dir))
        return "its line names the file list " + nonrpm_quoted_line(r.list) + ", which is not in the database folder " +
               db_dir;
    /* the list's name is made from the package file the line names */
    if (leaf.compare(0, r.file.size() + 2, "." + r.file + "_") != 0)
        return "its line names the package file " + nonrpm_quoted_line(r.file) + ", and its file list " +
               nonrpm_quoted_line(r.list) + " is of another";
    /* a relative folder is refused wherever the record is acted on,
       before anything is removed */
    if (r.dir.empty() || r.dir[0] != '/')
        return "";
    std::string text;
    std::vector<std::string> paths;
    if (nonrpm_read_record(r.list, text))
        for (const std::string &line : rpm_split(text, '\n'))
            if (!line.empty())
                paths.push_back(line);
    auto by_header = [&](const std::string &missing) -> std::string {
        if (!header) {
            if (header_wanted)
                *header_wanted = true;
            return missing;
        }
        for (const std::string &path : paths)
            if (!header->count(path))
                return missing + ", and its file list names " + path + ", which its package does not place";
        return "";
    };
    if (notes.broken)
        return by_header("its notes " + nonrpm_notes_path(r.list) + " are damaged (they do not match their own digest)");
    if (!notes.known)
        return by_header("its notes " + nonrpm_notes_path(r.list) + " are not there");
    if ((!notes.line_name.empty() && notes.line_name != r.name) ||
        (!notes.line_file.empty() && notes.line_file != r.file) ||
        (!notes.line_dir.empty() && notes.line_dir != r.dir))
        return "its line is not the one its notes name (they name " + notes.line_name + ", " + notes.line_file +
               " in " + notes.line_dir + ")";
    std::string why = nonrpm_list_mismatch(r.list, notes);
    if (!why.empty())
        return why;
    for (const std::string &path : paths) {
        std::string rel;
        if (!file_path_below(r.dir, path, &rel))
            return "it lists " + nonrpm_quoted_line(path) + " outside its folder " + r.dir;
    }
    /* what a stopped run put in place is told by its placed list alone */
    if (notes.unfinished == "placing")
        if (std::string bad = nonrpm_placed_unproven(r.list, paths); !bad.empty())
            return bad;
    if (!notes.sealed)
        return by_header("its notes " + nonrpm_notes_path(r.list) + " carry no digest of their own (an older record)");
    if (notes.list_digest.empty() && notes.unfinished != "placing")
        return by_header("its notes carry no digest of its file list " + r.list);
    return "";
}

std::vector<nonrpm_damage> nonrpm_damaged_records(const std::string &dir, const std::string &db,
                                                  const std::vector<std::string> &lines)
{
    std::vector<nonrpm_damage> out;
    std::unordered_set<std::string> named;
    struct line_of {
        size_t index;
        nonrpm_record record;
        nonrpm_notes notes;
    };
    std::vector<line_of> records;
    for (size_t i = 0; i < lines.size(); ++i) {
        nonrpm_record r;
        nonrpm_line kind = nonrpm_parse_line(lines[i], &r);
        if (kind == nonrpm_line::invalid) {
            out.push_back({nonrpm_damage::unreadable, lines[i], {}, "",
                           "line " + std::to_string(i + 1) + " of " + db + " cannot be read (\"" +
                               nonrpm_quoted_line(lines[i]) + "\")"});
            continue;
        }
        if (kind != nonrpm_line::record)
            continue;
        named.insert(r.list);
        line_of l{i, r, {}};
        nonrpm_read_notes(r.list, &l.notes);
        records.push_back(std::move(l));
    }
    auto who = [](const nonrpm_record &r) { return nonrpm_record_told(r, ""); };
    /* the lines of each package file in each folder (folders are recorded
       by their real names) */
    std::unordered_map<std::string, std::vector<const line_of *>> by_package;
    for (const line_of &l : records)
        by_package[l.record.file + '\0' + l.record.dir].push_back(&l);
    for (const line_of &l : records) {
        /* a record whose notes are gone or older is proven where its
           package is at hand, as it is removed */
        bool wanted = false;
        std::string why = nonrpm_record_unproven(l.record, dir, l.notes, nullptr, &wanted);
        if (!why.empty()) {
            out.push_back({nonrpm_damage::mismatch, lines[l.index], l.record, l.record.list,
                           who(l.record) + ": " + why, wanted});
            if (!wanted)
                continue;
        }
        /* several lines of one package in one folder stand only while a
           newer copy replaces an older one: each but the newest is the one
           another replaces, and no list is named twice */
        const std::vector<const line_of *> &same = by_package[l.record.file + '\0' + l.record.dir];
        if (same.size() < 2)
            continue;
        size_t replaced = 0, lists = 0;
        for (const line_of *o : same) {
            lists += o->record.list == l.record.list;
            bool is_replaced = false;
            for (const line_of *n : same)
                is_replaced = is_replaced || (n != o && std::count(n->notes.replaced.begin(),
                                                                   n->notes.replaced.end(), o->record.list));
            replaced += is_replaced;
        }
        if (lists > 1 || replaced + 1 != same.size())
            out.push_back({nonrpm_damage::mismatch, lines[l.index], l.record, l.record.list,
                           who(l.record) + ": it is one of " + std::to_string(same.size()) +
                               " lines for one package in one folder"});
    }
    /* a file list that no line names and that is no stopped run's
       leftover: its line was lost (a list of a run stopped before its
       line was written, or after a removal dropped it, is marked
       unfinished by notes that prove themselves) */
    // trust: the database folder, checked and held by this run; only listed
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name.size() < 6 || name[0] != '.' || name.compare(name.size() - 4, 4, ".log") != 0)
            continue;
        std::string list = dir + "/" + name;
        if (named.count(list) || nonrpm_list_is_leftover(list, lines))
            continue;
        out.push_back({nonrpm_damage::lost_line, "", {}, list,
                       "the file list " + list + " of an installed package is named by no line of " + db});
    }
    if (d)
        closedir(d);
    return out;
}

void nonrpm_note_configs(const nonrpm_file_table &table, nonrpm_notes *notes)
{
    for (const nonrpm_file_entry &e : table.files) {
        if (e.flags & NONRPM_FILE_GHOST) {
            /* not in the payload: made by the program, removed with the package */
            if (!S_ISDIR(e.mode))
                notes->ghosts.push_back(e.path);
            continue;
        }
        if ((e.flags & NONRPM_FILE_CONFIG) && S_ISREG(e.mode) && !e.digest.empty())
            notes->configs.push_back({e.path, (e.flags & NONRPM_FILE_NOREPLACE) != 0, table.algo, e.digest});
    }
}

/* ---- configuration files the user changed ------------------------------------ */

void nonrpm_keep_changed_configs(const nonrpm_notes &notes, const nonrpm_file_table *replacing,
                                 std::unordered_set<std::string> *stay, std::vector<std::string> *saved_paths,
                                 const nonrpm_keep_older &keep_older, std::string *unsaved)
{
    /* as rpm decides by the new copy's flags: where it has a
       %config(noreplace) file, a changed one stays and the new copy goes
       beside it as .rpmnew; a changed file that the new copy lacks, or has
       as a plain %config, is saved, noreplace or not */
    std::unordered_set<std::string> beside;
    if (replacing)
        for (const nonrpm_file_entry &e : replacing->files)
            if ((e.flags & NONRPM_FILE_CONFIG) && (e.flags & NONRPM_FILE_NOREPLACE) && !(e.flags & NONRPM_FILE_GHOST) &&
                S_ISREG(e.mode))
                beside.insert(e.path);
    for (const nonrpm_notes::config &c : notes.configs) {
        if (!config_present(c.path))
            continue;
        std::string now = config_digest(c.path, c.algo);
        if (!now.empty() && now == c.digest)
            continue; /* unchanged: it goes with the package */
        if (beside.count(c.path)) {
            stay->insert(c.path);
            continue;
        }
        std::string saved = c.path + ".rpmsave";
        if ((keep_older && !keep_older(saved)) || utils_file_rename(c.path, saved, UTILS_FOLDER_SHARED) != 0) {
            /* never removed or written over unsaved */
            std::string why = c.path + " cannot be saved as " + saved + ": " + strerror(errno);
            error("nonrpm_uninstall_item_directly: %s", why.c_str());
            stay->insert(c.path);
            if (unsaved) {
                *unsaved = why;
                return;
            }
            continue;
        }
        if (saved_paths)
            saved_paths->push_back(c.path);
        else
            tell("warning: " + c.path + " saved as " + saved);
    }
}

void nonrpm_tell_saved_configs(const std::vector<std::string> &paths, const std::string &suffix)
{
    for (const std::string &path : paths)
        tell("warning: " + path + " saved as " + path + suffix);
}

std::unordered_set<std::string> nonrpm_configs_to_keep(const nonrpm_file_table &table, const std::string &dest,
                                                       const nonrpm_notes *installed)
{
    std::unordered_map<std::string, const nonrpm_notes::config *> noted;
    if (installed)
        for (const nonrpm_notes::config &c : installed->configs)
            noted[c.path] = &c;
    std::unordered_set<std::string> names;
    for (const nonrpm_file_entry &e : table.files) {
        if (!(e.flags & NONRPM_FILE_CONFIG) || !(e.flags & NONRPM_FILE_NOREPLACE) || !S_ISREG(e.mode) ||
            !config_present(e.path))
            continue;
        std::string now = config_digest(e.path, table.algo);
        /* as rpm: the installed copy's file as it was written, never
           edited, is replaced by the new copy's */
        auto it = noted.find(e.path);
        if (it != noted.end() && !now.empty() &&
            (it->second->algo == table.algo ? now : config_digest(e.path, it->second->algo)) == it->second->digest)
            continue;
        std::string rel;
        if ((now.empty() || now != e.digest) && file_path_below(dest, e.path, &rel) && !rel.empty())
            names.insert(rel);
    }
    return names;
}

std::vector<std::string> nonrpm_save_unlisted_configs(const nonrpm_file_table &table,
                                                      const std::unordered_set<std::string> &listed,
                                                      const nonrpm_keep_older &keep_older, std::string *unsaved)
{
    std::vector<std::string> saved;
    for (const nonrpm_file_entry &e : table.files) {
        if (!(e.flags & NONRPM_FILE_CONFIG) || (e.flags & NONRPM_FILE_NOREPLACE) || !S_ISREG(e.mode) ||
            listed.count(e.path) || !config_present(e.path))
            continue;
        std::string now = config_digest(e.path, table.algo);
        if (!now.empty() && now == e.digest)
            continue; /* the package's own contents: nothing to save */
        std::string orig = e.path + ".rpmorig";
        /* as a changed file is saved as .rpmsave: by the one function; one
           that cannot be saved stops the install before it is written over */
        if (!keep_older(orig)) {
            *unsaved = e.path + " cannot be saved as " + orig + ": the file there cannot be kept: " + strerror(errno);
        } else if (utils_file_rename(e.path, orig, UTILS_FOLDER_SHARED) != 0) {
            *unsaved = e.path + " cannot be saved as " + orig + ": " + strerror(errno);
        } else {
            saved.push_back(e.path);
            continue;
        }
        error("nonrpm_install_item: %s", unsaved->c_str());
        break;
    }
    return saved;
}

std::unordered_set<std::string> nonrpm_configs_left_by_repair(const nonrpm_file_table &table,
                                                              const nonrpm_notes &installed, const std::string &dest)
{
    std::unordered_map<std::string, const nonrpm_notes::config *> noted;
    for (const nonrpm_notes::config &c : installed.configs)
        noted[c.path] = &c;
    std::unordered_set<std::string> names;
    for (const nonrpm_file_entry &e : table.files) {
        auto it = noted.find(e.path);
        std::string rel;
        if (!(e.flags & NONRPM_FILE_CONFIG) || it == noted.end() || !config_present(e.path) ||
            !file_path_below(dest, e.path, &rel) || rel.empty())
            continue;
        const nonrpm_notes::config &c = *it->second;
        std::string now = config_digest(e.path, table.algo);
        const bool changed = (c.algo == table.algo ? now : config_digest(e.path, c.algo)) != c.digest;
        /* as rpm: an edited file stays as it is where the package's copy is
           the installed copy's, and where it holds the package's copy
           already */
        const bool same_copy = c.algo == table.algo && c.digest == e.digest;
        if (changed && (same_copy || (!now.empty() && now == e.digest)))
            names.insert(rel);
    }
    return names;
}

void nonrpm_tell_kept_configs(const std::unordered_set<std::string> &names, const std::string &dest)
{
    for (const std::string &name : names)
        tell("warning: " + dest + "/" + name + " created as " + dest + "/" + name + ".rpmnew");
}

/* ---- paths of other records ---------------------------------------------------- */

namespace {

/* The records of the database: the lines of its file (nothing when it cannot
   be read: a database that is not there holds no other record). */
std::vector<nonrpm_record> db_records(session_t *session)
{
    std::vector<nonrpm_record> out;
    char *path = nonrpm_get_db_path(session);
    struct stat st;
    /* (one that cannot be looked at is read, and its error stops the run) */
    bool present = path && (lstat(path, &st) == 0 || errno != ENOENT);
    free(path);
    if (!present)
        return out; /* a first install: no error to log */
    char *content = nonrpm_get_db_content(session);
    if (!content)
        return out;
    for (const std::string &line : rpm_split(content, '\n')) {
        nonrpm_record r;
        if (nonrpm_parse_line(line, &r) == nonrpm_line::record)
            out.push_back(r);
    }
    free(content);
    return out;
}

std::vector<std::string> listed_lines(const std::string &list)
{
    std::vector<std::string> paths;
    std::string text;
    if (nonrpm_read_record(list, text))
        for (std::string &line : rpm_split(text, '\n'))
            if (!line.empty())
                paths.push_back(std::move(line));
    return paths;
}

void add_listed(const std::string &list, const std::function<void(std::string &&)> &add)
{
    for (std::string &path : nonrpm_owned_paths(list))
        add(std::move(path));
}

} // namespace

namespace {

/* One line of "<list>.placed" as a run writes it. */
struct placed_line {
    std::string path;
    unsigned long long dev = 0, ino = 0;
};

/* Whether a placed path is one of the list's: a listed path, or a
   configuration file's copy written beside it. */
bool placed_in(const std::unordered_set<std::string> &listed, const std::string &path)
{
    const std::string beside = ".rpmnew";
    return listed.count(path) ||
           (path.size() > beside.size() && path.compare(path.size() - beside.size(), beside.size(), beside) == 0 &&
            listed.count(path.substr(0, path.size() - beside.size())));
}

/* The lines of "<list>.placed" that a run wrote whole (a last line without
   its line feed is one a stopped run did not finish: it went into place
   never). *bad (when given) gets the first line that proves nothing: one
   without the staged entry's identity, or (listed given) naming no path of
   the list. */
std::vector<placed_line> placed_lines(const std::string &list, const std::unordered_set<std::string> *listed,
                                      std::string *bad)
{
    std::vector<placed_line> out;
    std::string text;
    if (!nonrpm_read_record(nonrpm_placed_path(list), text))
        return out;
    std::vector<std::string> lines = rpm_split(text, '\n');
    if (!text.empty() && text.back() != '\n' && !lines.empty())
        lines.pop_back();
    for (const std::string &line : lines) {
        if (line.empty())
            continue;
        placed_line l;
        size_t space = line.find(' ');
        bool ok = line[0] == '?' && space != std::string::npos &&
                  sscanf(line.c_str() + 1, "%llu:%llu", &l.dev, &l.ino) == 2;
        if (ok)
            l.path = line.substr(space + 1);
        if (!ok || (listed && !placed_in(*listed, l.path))) {
            if (bad && bad->empty())
                *bad = nonrpm_quoted_line(line);
            continue;
        }
        out.push_back(std::move(l));
    }
    return out;
}

} // namespace

void nonrpm_read_placed(const std::string &list, std::vector<std::string> *paths)
{
    /* only a line with the identity of what went into place, while that
       entry stands there */
    for (placed_line &l : placed_lines(list, nullptr, nullptr)) {
        struct stat st;
        if (lstat(l.path.c_str(), &st) == 0 && (unsigned long long)st.st_dev == l.dev &&
            (unsigned long long)st.st_ino == l.ino)
            paths->push_back(std::move(l.path));
    }
}

std::string nonrpm_placed_unproven(const std::string &list, const std::vector<std::string> &paths)
{
    std::unordered_set<std::string> listed(paths.begin(), paths.end());
    std::string bad;
    placed_lines(list, &listed, &bad);
    if (bad.empty())
        return "";
    return "its list of placed files " + nonrpm_placed_path(list) + " holds \"" + bad +
           "\", which is not a line a run wrote for a path of its file list";
}

void nonrpm_narrow_to_placed(const std::string &list, nonrpm_notes *notes, std::vector<std::string> *paths)
{
    if (notes->unfinished.empty() || notes->unfinished == "removing")
        return;
    std::vector<std::string> placed, proven;
    if (notes->unfinished == "placing")
        nonrpm_read_placed(list, &placed);
    /* a placed path the list does not name is not the package's */
    std::unordered_set<std::string> listed(paths->begin(), paths->end());
    for (std::string &path : placed)
        if (placed_in(listed, path))
            proven.push_back(std::move(path));
    placed.swap(proven);
    std::unordered_set<std::string> on_disk(placed.begin(), placed.end());
    std::vector<nonrpm_notes::config> configs;
    for (const nonrpm_notes::config &c : notes->configs)
        if (on_disk.count(c.path))
            configs.push_back(c);
    notes->configs.swap(configs);
    notes->ghosts.clear();
    paths->swap(placed);
}

std::vector<std::string> nonrpm_owned_paths(const std::string &list)
{
    std::vector<std::string> paths = listed_lines(list);
    nonrpm_notes notes;
    if (nonrpm_read_notes(list, &notes))
        nonrpm_narrow_to_placed(list, &notes, &paths);
    return paths;
}

std::unordered_set<std::string> nonrpm_listed_by_others(const std::vector<nonrpm_record> &records,
                                                        const nonrpm_record &own,
                                                        const std::vector<std::string> &unproven)
{
    std::unordered_set<std::string> paths;
    for (const nonrpm_record &r : records)
        if (r.list != own.list && r.file != own.file &&
            std::find(unproven.begin(), unproven.end(), r.list) == unproven.end())
            add_listed(r.list, [&paths](std::string &&p) { paths.insert(std::move(p)); });
    return paths;
}

std::unordered_set<std::string> nonrpm_listed_by_others(session_t *session, const nonrpm_record &own,
                                                        const std::vector<std::string> &unproven)
{
    return nonrpm_listed_by_others(db_records(session), own, unproven);
}

/* ---- conflicts ------------------------------------------------------------------ */

namespace {

/* Whether two entries of one path may both be installed: folders, and
   files or links of the same contents. */
bool same_contents(const nonrpm_file_entry &a, int algo_a, const nonrpm_file_entry &b, int algo_b)
{
    if (S_ISDIR(a.mode) && S_ISDIR(b.mode))
        return true;
    if ((a.mode & S_IFMT) != (b.mode & S_IFMT))
        return false;
    if (S_ISLNK(a.mode))
        return a.link == b.link;
    return algo_a == algo_b && !a.digest.empty() && a.digest == b.digest;
}

std::string conflict_line(const std::string &path, const std::string &a, const std::string &b)
{
    return "file " + path + " of " + a + " conflicts with the file of " + b + "; nothing is installed";
}

} // namespace

std::string nonrpm_find_conflict(session_t *session, const std::vector<nonrpm_planned> &packages)
{
    struct seen {
        nonrpm_file_entry entry;
        int algo;
        std::string name;
    };
    std::unordered_map<std::string, seen> planned;
    std::vector<nonrpm_file_table> tables(packages.size());
    for (size_t i = 0; i < packages.size(); ++i) {
        std::string why;
        /* a package that cannot be read is refused by its own install */
        if (!nonrpm_read_file_table(packages[i].file.c_str(), packages[i].dest, &tables[i], &why))
            continue;
        for (const nonrpm_file_entry &e : tables[i].files) {
            auto it = planned.find(e.path);
            if (it == planned.end()) {
                planned.emplace(e.path, seen{e, tables[i].algo, tables[i].name});
                continue;
            }
            if (!same_contents(it->second.entry, it->second.algo, e, tables[i].algo))
                return conflict_line(e.path, tables[i].name, it->second.name);
        }
    }
    /* against what other packages of the database installed: the file on
       disk, where the record of another package owns it (a stopped
       install's only what it put there). A record of a package the run
       installs again in the same folder is replaced by the new one, and
       a damaged one the repair sets aside goes with the new record, so
       what they list goes with them (as rpm leaves out what an upgrade
       erases): a damaged list would otherwise refuse the repair that
       mends it. */
    std::vector<nonrpm_record> records = db_records(session);
    if (records.empty())
        return "";
    std::unordered_set<std::string> replaced; /* file NUL folder */
    for (const nonrpm_planned &p : packages)
        replaced.insert(p.file.substr(p.file.rfind('/') + 1) + '\0' + p.dest);
    std::unordered_map<std::string, std::vector<const nonrpm_record *>> listed;
    for (const nonrpm_record &r : records) {
        if (replaced.count(r.file + '\0' + r.dir) || nonrpm_aside_pending(session, r.list))
            continue;
        add_listed(r.list, [&](std::string &&p) {
            if (planned.count(p))
                listed[std::move(p)].push_back(&r);
        });
    }
    for (size_t i = 0; i < packages.size(); ++i) {
        std::string file = packages[i].file.substr(packages[i].file.rfind('/') + 1);
        for (const nonrpm_file_entry &e : tables[i].files) {
            auto it = listed.find(e.path);
            if (it == listed.end() || S_ISDIR(e.mode))
                continue;
            const nonrpm_record *other = nullptr;
            for (const nonrpm_record *r : it->second)
                if (r->file != file)
                    other = r;
            if (!other)
                continue;
            struct stat st;
            if (lstat(e.path.c_str(), &st) != 0)
                continue; /* gone: nothing of the other package is replaced */
            bool same = false;
            if (S_ISLNK(st.st_mode) && S_ISLNK(e.mode)) {
                std::vector<char> target(st.st_size + 2);
                // trust: only compared: a link the package would replace
                ssize_t n = readlink(e.path.c_str(), target.data(), target.size() - 1);
                same = n >= 0 && std::string(target.data(), (size_t)n) == e.link;
            } else if (S_ISREG(st.st_mode) && S_ISREG(e.mode)) {
                same = rpm_file_digest(e.path, tables[i].algo) == e.digest;
            }
            if (!same)
                return conflict_line(e.path, tables[i].name, other->name);
        }
    }
    return "";
}

/* ---- a package read through before a repair ------------------------------------- */

std::string nonrpm_check_package(const char *rpm_file)
{
    // trust: a package file, checked by the install loop before it is used (untrusted_inputs)
    int fd = open(rpm_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return strerror(errno);
    file_fd_guard guard(fd);
    rpm_header h;
    std::string why;
    if (!rpm_header_read(fd, &h, &why))
        return why;
    /* a package changed after it was built, cut short or damaged is found
       before anything installed is removed: its own digests, then the
       payload read through (also for a package that carries no digest) */
    if (!rpm_check_digests(fd, &why))
        return "it fails its digest check: " + why;
    rpm_payload_stream stream;
    if (!stream.open(fd, h, &why))
        return why;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = stream.read(buffer.data(), buffer.size(), &why);
        if (n < 0)
            return why.empty() ? "its payload cannot be read" : why;
        if (n == 0)
            return "";
    }
}

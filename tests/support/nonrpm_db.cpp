/*
 * Builds a non-RPM database for tests. Each entry gets an install folder holding one file, a file
 * list naming that file, the notes for that list, and a record line. All record lines go into one
 * database file, which is written last. Any write that fails throws std::runtime_error.
 */
#include "nonrpm_db.h"

#include <stdio.h>
#include <sys/stat.h>

#include <stdexcept>

#include "nonrpm_provider.h"

namespace testutil {

namespace {

/* Plain stdio: benchmarks and fuzz targets use this without the test library. */
void put(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

void write_nonrpm_notes(const std::string &list, const std::string &name, const std::string &file,
                        const std::string &dir)
{
    /* the notes an install writes beside its list: what proves it */
    nonrpm_notes notes;
    notes.line_name = name;
    notes.line_file = file;
    notes.line_dir = dir;
    if (!nonrpm_note_list(list, &notes) || !nonrpm_write_notes(list, notes))
        throw std::runtime_error("cannot write the notes of " + list);
}

void write_nonrpm_db(const std::string &db, const std::string &root, const std::vector<NonRpmEntry> &entries)
{
    // mkdir results are ignored, so an existing folder is reused; if a folder could not be made,
    // the next put into it throws.
    mkdir(db.c_str(), 0755);
    std::string lines;
    for (const NonRpmEntry &e : entries) {
        std::string where = root + "/opt-" + e.name;
        mkdir(where.c_str(), 0755);
        mkdir((where + "/.scripts").c_str(), 0755);
        put(where + "/.scripts/SUMMARY." + e.file, e.description);
        put(where + "/file", e.name);
        std::string list = db + "/." + e.file + "_010126_000000.log";
        put(list, where + "/file\n");
        // This call comes after the list is written, because the notes describe the list as it
        // stands on disk.
        write_nonrpm_notes(list, e.name, e.file, where);
        // Each line is prepended: entries A then B give B's line first in the file, so the reader
        // lists A first.
        lines = "<:" + e.name + ":" + e.file + ":" + where + ":" + list + ":>\n" + lines;
    }
    put(db + "/korva_mvb_products.db", lines);
}

} // namespace testutil

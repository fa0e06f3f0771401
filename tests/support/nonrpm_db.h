#ifndef RASK_TEST_NONRPM_DB_H
#define RASK_TEST_NONRPM_DB_H

#include <string>
#include <vector>

namespace testutil {

/* One installation as the non-RPM database records it. */
struct NonRpmEntry {
    std::string name, file, description;
};

/* Writes the database "korva_mvb_products.db" in db with these entries, the
   first listed first (the reader lists the line written last first), and
   for each a folder root/opt-<name> holding "file" (listed in the entry's
   file list, with the notes an install writes) and its .scripts/SUMMARY. Folders are made as needed. */
/* Writes the notes an install writes beside the file list (its count of
   paths and digest, and what the record's line says), as they are now. */
void write_nonrpm_notes(const std::string &list, const std::string &name, const std::string &file,
                        const std::string &dir);

void write_nonrpm_db(const std::string &db, const std::string &root, const std::vector<NonRpmEntry> &entries);

} // namespace testutil

#endif

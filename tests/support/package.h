#ifndef RASK_TEST_PACKAGE_H
#define RASK_TEST_PACKAGE_H

#include <string>
#include <vector>

/* Files are meant to be listed as {"name", "content"} with the rest left to
   the defaults. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace testutil {

struct PackageFile {
    std::string name;                        // entry name (BOM first column)
    std::string content;
    std::string component = "_internal_";   // FileFeature
    std::string install_name;                // defaults to "${installdir}/" + name
    std::string permission = "644";
    std::string condition;
};

// Builds a package store from the files with the program's own packaging mode
// (`--__create__`), appends it to a copy of `program` and returns the path of
// the executable installer, inside `dir`. Without a "sequence.ini" of its own
// the package gets a one-step wizard that finishes at once, and without a
// "coex.xml" an empty set of coexistence rules.
std::string make_installer(const std::string &dir, const std::vector<PackageFile> &files,
                           const std::string &program = INSTALLER_CLI);

// The same store alone: the path of the "header" file the packaging mode wrote.
std::string make_store(const std::string &dir, const std::vector<PackageFile> &files,
                       const std::string &program = INSTALLER_CLI);

// A module document whose action "files" unpacks the package's files into
// installdir (the built-in "install") and ends the run with 0, or with 2
// when that fails.
extern const char kInstallFilesModule[];

// A built-in action of a module document that goes on to `next`.
std::string builtin_action(const std::string &id, const std::string &func, const std::string &next);

// An installer whose one step walks the road every mode takes: the products
// list of `media` (the "media.xml" entry), the selection (narrowed to
// COMPONENTS when given), what the mode removes, then what it installs.
// `product_ini` is the text of "product.ini" after its MEDIA_CONFIG_FILE line.
// With `paged`, the console asks after the products list for the folder
// ("Folder") and whether to go on ("Go on"; "no" stops the run with 4).
std::string make_suite_installer(const std::string &dir, const std::string &media, const std::string &product_ini,
                                 bool paged = false);

}  // namespace testutil

#endif

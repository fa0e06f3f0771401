/*
 * Builds test installers out of in-memory files. make_store stages each file below a fresh
 * temporary folder and writes a tab-separated bill of materials row for every entry. It then runs
 * the program's own `--__create__` mode on that list and returns the header file it wrote.
 * make_installer first adds a one-step wizard and empty coexistence rules when the files lack
 * them, then joins the program and that header into a new executable. make_suite_installer writes
 * a wizard that chains the built-in products-list actions, optionally with two console pages
 * first, and packages it through make_installer.
 */
#include "package.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "rask/crc.h"
#include "testutil.h"

namespace testutil {

namespace {

// Creates every ancestor folder of path but not its last part, so "/t/a/b" makes "/t" and then
// "/t/a". The search starts at index 1 so a leading '/' never yields mkdir(""). Failures, such as
// a folder that already exists, are ignored.
void make_parents(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

// Returns the first name not yet taken: "stem", then "stem-2", "stem-3" and so on. It only checks;
// it creates nothing.
std::string unique_name(const std::string &dir, const std::string &stem)
{
    std::string path = dir + "/" + stem;
    for (int n = 2; file_exists(path); ++n)
        path = dir + "/" + stem + "-" + std::to_string(n);
    return path;
}

// The checksum column is the decimal text of crc over the raw bytes of the contents.
std::string cksum_of(const std::string &content)
{
    return std::to_string(crc(reinterpret_cast<const unsigned char *>(content.data()), content.size()));
}

}  // namespace

std::string make_store(const std::string &dir, const std::vector<PackageFile> &files, const std::string &program)
{
    std::string work = dir + "/package.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed.
    if (!mkdtemp(&work[0]))
        throw std::runtime_error("make_store: cannot make a folder in " + dir);
    std::string stage = work + "/stage";
    mkdir(stage.c_str(), 0755);

    std::string bom =
        "DeliveryName\tInstallName\tSymbolicLink\tInstalledFilePermission\tFileFeature\tCondition\t"
        "InstalledFileOwner\tInstalledFileGroup\tFileCheckSum\n";
    for (const PackageFile &f : files) {
        // Names that are absolute or hold ".." would stage outside the folder, and a tab or
        // newline would break the BOM's columns.
        if (f.name.empty() || f.name[0] == '/' || f.name.find("..") != std::string::npos ||
            f.name.find_first_of("\t\n") != std::string::npos)
            throw std::runtime_error("make_store: unusable entry name '" + f.name + "'");
        // An entry named "N/A" or "n/a" is a symbolic link. Nothing is staged for it, its content
        // becomes the SymbolicLink column, and its checksum is "N/A".
        bool link = f.name == "N/A" || f.name == "n/a";
        if (!link) {
            std::string path = stage + "/" + f.name;
            make_parents(path);
            write_file(path, f.content);
        }
        std::string install = f.install_name.empty() ? "${installdir}/" + f.name : f.install_name;
        // The owner and group columns are left empty, hence the three tabs after the condition.
        bom += f.name + "\t" + install + "\t" + (link ? f.content : "") + "\t" + f.permission + "\t" + f.component +
               "\t" + f.condition + "\t\t\t" + (link ? "N/A" : cksum_of(f.content)) + "\n";
    }
    write_file(work + "/package.bom", bom);
    // The packaging mode is handed a list of BOM files, here just the one.
    write_file(work + "/bom.list", work + "/package.bom\n");

    RunOptions opts;
    // The BOM's delivery names are relative to the stage, which becomes the program's working
    // folder.
    opts.cwd = stage;
    RunResult r = run({program, "--__create__", work + "/bom.list", "--tmp_dir", work, "--log_file", work + "/pack.log"},
                      opts);
    std::string header = work + "/header";
    // Both a non-zero status and a missing header count as failure; the message carries stderr and
    // the packaging log.
    if (r.status != 0 || !file_exists(header))
        throw std::runtime_error("make_store: the packaging mode failed (status " + std::to_string(r.status) +
                                 "): " + r.err + read_file(work + "/pack.log"));
    return header;
}

std::string make_installer(const std::string &dir, const std::vector<PackageFile> &files, const std::string &program)
{
    // A run without a wizard ends as an error; a package that brings none of
    // its own gets one step that finishes at once.
    std::vector<PackageFile> with_wizard = files;
    bool has_wizard = false;
    for (const PackageFile &f : files)
        has_wizard = has_wizard || f.name == "sequence.ini";
    if (!has_wizard) {
        with_wizard.push_back({"sequence.ini", "_internal_:minimal_sequence.xml:\n"});
        with_wizard.push_back({"minimal_sequence.xml",
                               "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"minimal_module.xml\" "
                               "action=\"end\"/></sequence>\n"});
        with_wizard.push_back({"minimal_module.xml",
                               "<module><behavior><action id=\"end\"><next call=\"_finish_\"/></action></behavior>"
                               "</module>\n"});
    }
    // Every package carries its coexistence rules; none of its own gets an
    // empty rule set.
    bool has_rules = false;
    for (const PackageFile &f : files)
        has_rules = has_rules || f.name == "coex.xml";
    if (!has_rules)
        with_wizard.push_back({"coex.xml", "<root/>\n"});
    std::string header = make_store(dir, with_wizard, program);
    std::string installer = unique_name(dir, "installer");
    // The installer is the program's bytes followed by the header's.
    concat_files(installer, {program, header});
    return installer;
}

const char kInstallFilesModule[] = R"(<module>
  <behavior>
    <action id="files" type="built_in" func="install">
      <next condition="${EXIT_CODE} = 0" call="done"/>
      <next call="failed"/>
    </action>
    <action id="done">
      <set property="RASK_EXIT_CODE" value="0"/>
      <next call="_finish_"/>
    </action>
    <action id="failed">
      <set property="RASK_EXIT_CODE" value="2"/>
      <next call="_finish_"/>
    </action>
  </behavior>
</module>
)";

// id, func and next are pasted in unescaped, so none may hold a double quote.
std::string builtin_action(const std::string &id, const std::string &func, const std::string &next)
{
    return "<action id=\"" + id + "\" type=\"built_in\" func=\"" + func + "\"><next call=\"" + next +
           "\"/></action>";
}

std::string make_suite_installer(const std::string &dir, const std::string &media, const std::string &product_ini,
                                 bool paged)
{
    /* pages on the console after the products list: the folder, then
       whether to go on ("no" stops the run, as the user's stop) */
    const std::string pages =
        "<action id=\"init\" type=\"built_in\" func=\"rask_init_products_list\"><next call=\"folder\"/></action>"
        "<action id=\"folder\" type=\"dialog\" call=\"folder_dialog\"><next call=\"go\"/></action>"
        "<action id=\"go\" type=\"dialog\" call=\"go_dialog\"><next handle=\"no\" call=\"quit\"/>"
        "<next call=\"reindex\"/></action>"
        "<action id=\"quit\"><set property=\"INSTALLATION_ERROR_DESCRIPTION\" value=\"Go on was answered no\"/>"
        "<set property=\"RASK_EXIT_CODE\" value=\"${RASK_EXIT_CODE_STOPPED}\"/><next call=\"_finish_\"/></action>";
    // The folder page keeps its answer in RASK_INSTALL_DIR, so a changed folder carries on to the
    // later actions.
    const std::string dialogs =
        "<interface><dialog id=\"folder_dialog\"><title text=\"The folder\"/>"
        "<input text=\"Folder\" default=\"${RASK_INSTALL_DIR}\" keep=\"RASK_INSTALL_DIR\"/></dialog>"
        "<dialog id=\"go_dialog\"><title text=\"Ready\"/><input text=\"Go on\" default=\"yes\"><choice text=\"yes\"/>"
        "<choice text=\"no\"/><validation type=\"list\" list=\"yes;no\" invert=\"true\" err=\"yes or no\"/>"
        "</input></dialog></interface>";
    // The chain runs init, then folder and go when paged, then reindex, select, chosen, full,
    // remove, install and _finish_. Unpaged, init goes straight to reindex.
    std::string behavior = (paged ? pages : builtin_action("init", "rask_init_products_list", "reindex")) +
                           builtin_action("reindex", "rask_reindex_products_list", "select") +
                           builtin_action("select", "rask_select_all_available_products", "chosen") +
                           builtin_action("chosen", "rask_select_chosen_products", "full") +
                           builtin_action("full", "rask_detect_full_uninstall", "remove") +
                           builtin_action("remove", "rask_uninstall_selected_products", "install") +
                           builtin_action("install", "rask_install_selected_products", "_finish_");
    std::vector<PackageFile> files = {
        {"sequence.ini", "_internal_:seq.xml:\n"},
        {"seq.xml", "<sequence><module id=\"_start_\" component=\"_internal_\" file=\"main.xml\" "
                    "action=\"init\"/></sequence>\n"},
        {"main.xml", "<module>" + (paged ? dialogs : "<interface/>") + "<behavior>" + behavior +
                         "</behavior></module>\n"},
        {"media.xml", media},
        {"product.ini", "MEDIA_CONFIG_FILE=media.xml\n" + product_ini},
    };
    // Because "sequence.ini" is given here, make_installer adds no minimal wizard, only the empty
    // coex.xml. The default program is used.
    return make_installer(dir, files);
}

}  // namespace testutil

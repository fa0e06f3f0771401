#include "fuzz_support.h"

#include <dirent.h>
#include <errno.h>
#include <libxml/parser.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "file.h"
#include "env.h"
#include "log.h"
#include "store.h"
#include "store_bytes.h"
#include "utils.h"

namespace fuzzutil {

namespace {

// Does nothing, so libxml2's error messages are dropped.
void silent_xml(void *, const char *, ...) {}

// Null until sandbox() first runs, so remove_sandbox removes nothing before that.
std::string *folder;

void remove_sandbox()
{
    if (folder)
        remove_tree_nofollow(folder->c_str());
}

} // namespace

void quiet()
{
    // Each target calls this for every input; the flag keeps the setup to the first call.
    static bool done = false;
    if (done)
        return;
    done = true;
    log_disable();
    xmlSetGenericErrorFunc(nullptr, silent_xml);
}

const std::string &sandbox()
{
    // Only the first call creates the folder and registers the exit cleanup; later calls return
    // the same string.
    if (!folder) {
        char templ[] = "/tmp/rask-fuzz.XXXXXX";
        if (!mkdtemp(templ))
            abort();
        folder = new std::string(templ);
        atexit(remove_sandbox);
        /* defaults below the home folder land in the sandbox too */
        setenv("HOME", (*folder + "/home").c_str(), 1);
    }
    return *folder;
}

void confine(session_t *session)
{
    const std::string &d = sandbox();
    env_set_string(session, "installdir", (d + "/inst").c_str());
    env_set_string(session, "nonrpm_db_dir", (d + "/db").c_str());
    env_set_string(session, "NONRPM_DB_DIR", (d + "/db").c_str());
    env_set_string(session, "DB_LOCATION", (d + "/products.db").c_str());
    env_set_string(session, "TEMP_FOLDER", (d + "/tmp").c_str());
}

void clear(const std::string &path)
{
    // The path must begin with the sandbox's name, e.g. "<sandbox>/engine"; any other path aborts
    // before anything is removed.
    if (path.compare(0, sandbox().size(), sandbox()) != 0)
        abort();
    remove_tree_nofollow(path.c_str());
    // EEXIST is accepted, as the folder may still be there after the removal.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        abort();
}

std::vector<std::string> documents(const uint8_t *data, size_t size, size_t max)
{
    std::vector<std::string> out;
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t from = 0;
    // Stops one short of max so the final push takes the rest; e.g. "a\0b\0c" with max 2 gives "a"
    // and "b\0c", and empty input gives one empty document.
    while (out.size() + 1 < max) {
        size_t end = text.find('\0', from);
        if (end == std::string::npos)
            break;
        out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    out.push_back(text.substr(from));
    return out;
}

void only_these(const std::string &folder, const std::vector<std::string> &allowed)
{
    DIR *d = opendir(folder.c_str());
    if (!d)
        abort();
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool known = false;
        for (const std::string &a : allowed)
            known = known || a == name;
        if (!known) {
            fprintf(stderr, "something was written outside its folder: %s/%s\n", folder.c_str(), name.c_str());
            abort();
        }
    }
    closedir(d);
}

void write_file(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    // Empty content skips fwrite but still leaves an empty file.
    if (!f || (!content.empty() && fwrite(content.data(), 1, content.size(), f) != content.size()) || fclose(f) != 0)
        abort();
    chmod(path.c_str(), 0600);
}

void no_children(child_answer answer)
{
    // The default answer fails with ENOENT, as if no such program existed.
    if (!answer)
        answer = [](const process_options &, process_result *r) {
            r->exec_errno = ENOENT;
            return -1;
        };
    process_set_stand_in(std::move(answer));
}

bool make_store(session_t *session, cab_t *cab, const std::string &path,
                const std::vector<std::pair<std::string, std::string>> &entries)
{
    std::vector<testutil::RawEntry> raw;
    for (const auto &e : entries) {
        testutil::RawEntry r;
        r.component = "_internal_";
        r.name = e.first;
        r.content = e.second;
        raw.push_back(r);
    }
    write_file(path, testutil::build_store(raw));
    // Frees any earlier store first, so a second call replaces it.
    store_free(cab);
    return store_read_header(session, cab, path.c_str()) == 0;
}

} // namespace fuzzutil

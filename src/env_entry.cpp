/* The engine's own values, checked where they enter (env.h). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "env.h"

namespace {

struct entry_key {
    const char *name;
    const char *what;    /* as the line names it */
    bool in_records;     /* a folder the non-RPM records hold */
};

/* The install folder (and the default that becomes it) goes into every
   non-RPM record, the database folder into each record's file-list path. */
const entry_key kKeys[] = {
    {"RASK_INSTALL_DIR", "the install folder", true},
    {"installdir", "the default install folder", true},
    {"NONRPM_DB_DIR", "the non-RPM database folder", true},
    {"PACKAGE_DIR", "the download folder", false},
    {"TEMP_FOLDER", "the temporary folder", false},
    {"tmp_dir", "the folder for temporary folders", false},
    {"SU_LOGIN", "the user name", false},
};

/* The characters a shell, rpm's macro expansion or a glob reads as more
   than a letter, wherever the value lands in a command. */
const char kUnsafe[] = "$`%'\";|&<>()*?[]{}!\\";

std::string shown(unsigned char c)
{
    if (c == '\n')
        return "a line break";
    if (c == '\r')
        return "a carriage return";
    if (c == '\t')
        return "a tab";
    if (c < 0x20 || c == 0x7f) {
        char code[40];
        snprintf(code, sizeof code, "the control character 0x%02x", c);
        return code;
    }
    return std::string("'") + (char)c + "'";
}

} // namespace

const std::vector<std::string> &env_entry_keys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const entry_key &k : kKeys)
            out.push_back(k.name);
        return out;
    }();
    return keys;
}

std::string env_entry_refusal(const std::string &name, const std::string &value)
{
    const entry_key *key = nullptr;
    for (const entry_key &k : kKeys)
        if (name == k.name)
            key = &k;
    if (!key)
        return "";
    const bool user = name == "SU_LOGIN";
    for (unsigned char c : value) {
        /* a NUL is a control character: strchr would find the terminator */
        if (c < 0x20 || c == 0x7f || strchr(kUnsafe, c))
            return std::string(key->what) + " " + name + " holds " + shown(c) +
                   ", which a command could not carry safely: give " + (user ? "a user name" : "a folder") +
                   " without it";
        if (c == ':' && key->in_records)
            return std::string(key->what) + " " + name + " holds ':', which the non-RPM records cannot hold " +
                   "(it separates their fields): give a folder without it";
    }
    return "";
}

std::string env_entry_refusal(session_t *session, const std::string &name, const std::string &value)
{
    if (!session || value.find('$') == std::string::npos || env_entry_refusal(name, "$").empty())
        return env_entry_refusal(name, value);
    char *expanded = expand_operand(session, value.c_str());
    std::string text = expanded ? expanded : value;
    free(expanded);
    return env_entry_refusal(name, text);
}

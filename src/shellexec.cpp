#include "shellexec.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "env.h"
#include "file.h"
#include "layer.h"
#include "log.h"
#include "plugin.h"
#include "process.h"
#include "seq.h"
#include "utils.h"

extern char **environ;

namespace {

struct exported_var {
    std::string name;
    std::string value;
};

/* Names the shell accepts after the "ZE_" prefix; anything else could turn
   an assignment line into a command. */
bool is_shell_name_tail(const char *name)
{
    if (!name || !*name)
        return false;
    for (const char *p = name; *p; ++p) {
        char c = *p;
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

void add_list(session_t *session, env_t *head, std::vector<exported_var> &vars)
{
    /* a copy taken under the list's lock: the graphical page writes the
       store while a worker's shell action runs */
    for (env_entry &e : env_entries(head)) {
        if (!is_shell_name_tail(e.name.c_str())) {
            print_log("shellexec_execute: property %s is not a shell name; not passed", e.name.c_str());
            continue;
        }
        std::string value;
        if (e.has_value) {
            std::string raw(e.value.c_str());
            /* Only a value with a reference goes through expansion, which
               also trims quotes and decodes entities: every other value
               reaches the function byte for byte. */
            char *expanded = nullptr;
            if (raw.find("${") != std::string::npos || raw.find("$<") != std::string::npos)
                expanded = expand_operand(session, raw.c_str());
            value = expanded ? expanded : raw;
            free(expanded);
        }
        vars.push_back({std::move(e.name), std::move(value)});
    }
}

/* A new owner-only file; O_EXCL never follows a link planted at the name. */
int create_private_file(const std::string &path)
{
    return utils_file_open(path, O_WRONLY | O_CREAT | O_EXCL, 0600, UTILS_FOLDER_SHARED, nullptr);
}

bool read_whole(const std::string &path, std::string *out)
{
    // trust: a file of the run's private folder, never following a link
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out->append(buffer, (size_t)n);
    }
    close(fd);
    return true;
}

/*
 * Runs "shell -c" with the init file, the script, the function and the
 * environment dump; returns true with the dump in *dump. The paths reach the
 * shell as positional arguments, never inside the command text.
 */
bool execute_command(session_t *session, const std::string &dir, const std::string &script, const char *func,
                     const char *shell, const std::vector<exported_var> &vars, std::string *dump, std::string *ended)
{
    print_log("_shellexec_execute_command: started");
    if (script.empty()) {
        print_log("_shellexec_execute_command: invalide arguments");
        return false;
    }
    std::string output = dir + "/shellexec_output";
    if (!env_has_value(session, "ENGINE_DIR") || !env_has_value(session, "ENGINE_BINARY")) {
        print_log("_shellexec_execute_command: unable to determine RASK location");
        return false;
    }
    /* the program's own file, whose folder and name were checked as the
       run started (configuration: the real file of the running program) */
    std::string dumper = env_string(session, "ENGINE_DIR") + "/" + env_string(session, "ENGINE_BINARY");

    std::string init_text;
    for (const exported_var &var : vars) {
        init_text += "ZE_";
        init_text += var.name;
        init_text += '=';
        init_text += process_shell_quote(var.value);
        init_text += '\n';
    }
    std::string init = dir + "/shellexec_init";
    int fd = create_private_file(init);
    if (fd < 0 || !file_write_all(fd, init_text.data(), init_text.size())) {
        int saved = errno;
        if (fd >= 0)
            close(fd);
        printf("_shellexec_create_envlist_file: unable to write an arguments list to file\n");
        printf("_shellexec_execute_command: unable to get init file - %s\n", strerror(saved));
        fflush(stdout);
        return false;
    }
    close(fd);
    /* made here, owner-only; the shell's redirection only truncates it */
    fd = create_private_file(output);
    if (fd < 0) {
        error("_shellexec_execute_command: can't create %s: %s", output.c_str(), strerror(errno));
        return false;
    }
    close(fd);

    std::string command = "command . \"$1\"; command . \"$2\"; ";
    command += func;
    command += "; \"$3\" --__dumpenv__ >\"$4\"";

    process_options o;
    o.argv = {shell, "-c", command, shell, init, script, dumper, output};
    /* The child's environment: inherited ZE_ variables would come back in
       the dump as if the function had exported them. */
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, "ZE_", 3) != 0)
            env.emplace_back(*e);
    o.env = &env;
    o.stdin_inherit = true;
    /* the package's own function: its words are the user's */
    o.words_for_user = true;
    fflush(stdout);
    fflush(stderr);
    process_result r;
    process_run(o, &r);
    if (r.exec_errno) {
        error("_shellexec_execute_command: unable to create a process - %s: %s", shell, strerror(r.exec_errno));
        return false;
    }
    if (WIFSIGNALED(r.wait_status)) {
        print_log("_shellexec_execute_command: process exited with an error status %d", WTERMSIG(r.wait_status));
        *ended = "was stopped by signal " + std::to_string(WTERMSIG(r.wait_status)) + " before it returned";
        return false;
    }
    bool read = read_whole(output, dump);
    /* An empty dump means the dumper never ran: the function ended the
       shell (an exit), which is its own failure, not the engine's */
    if (read && dump->empty() && WIFEXITED(r.wait_status)) {
        *ended = "ended the shell with status " + std::to_string(WEXITSTATUS(r.wait_status)) +
                 " before it returned (an exit in the function)";
        print_log("_shellexec_execute_command: the function %s", ended->c_str());
        return false;
    }
    if (!read || dump->empty()) {
        printf("_shellexec_read_envlist_file: unable to read an arguments list from file\n");
        fflush(stdout);
        return false;
    }
    print_log("_shellexec_execute_command: finished");
    return true;
}

/* Takes back the ZE_ variables whose values the function changed. */
void parse_envlist(session_t *session, const std::string &dump, const std::vector<exported_var> &vars)
{
    if (dump.empty()) {
        print_log("_shellexec_parse_envlist: invalide arguments");
        return;
    }
    print_log("_shellexec_parse_envlist: started");
    std::unordered_map<std::string, const std::string *> first;
    for (const exported_var &var : vars)
        first.emplace(var.name, &var.value);
    size_t pos = 0;
    while (pos < dump.size()) {
        size_t end = dump.find('\0', pos);
        if (end == std::string::npos)
            end = dump.size();
        size_t eq = dump.find('=', pos);
        if (eq != std::string::npos && eq < end && eq - pos > 3 && dump.compare(pos, 3, "ZE_") == 0) {
            std::string name = dump.substr(pos + 3, eq - pos - 3);
            std::string value = dump.substr(eq + 1, end - eq - 1);
            auto it = first.find(name);
            if (it == first.end() || *it->second != value)
                env_set(session, name.c_str(), value.c_str(), (int)value.size());
        }
        pos = end + 1;
    }
    print_log("_shellexec_parse_envlist: finished");
}

int execute(session_t *session, cab_t *cab, plugin_t *plugin)
{
    std::string base = env_string(session, "TEMP_FOLDER");
    if (base.empty())
        base = "/tmp";
    /* why the engine could not run the function, for the package's own
       failure text; not set when it ran */
    env_remove(session, "SHELLEXEC_ERROR");
    /* the function as the author's document names it, for the lines */
    const std::string named = std::string("the shell function ") + (plugin->func ? plugin->func : "") + " of " +
                              (plugin->file ? plugin->file : "(no file)") +
                              (plugin->component && plugin->file
                                   ? std::string(" (") + plugin->component + "::" + plugin->file + ")"
                                   : std::string());
    auto cannot_run = [&](const std::string &reason) {
        env_set_string(session, "SHELLEXEC_ERROR", reason.c_str());
        seq_note_incomplete(named + " could not run: " + reason);
        return 1;
    };
    plugin_private_folder dir;
    std::string why;
    if (!dir.make(base, "shellexec", &why)) {
        error("shellexec_execute: can't create a private folder in %s: %s", base.c_str(), why.c_str());
        return cannot_run("unable to create a temporary folder in " + base + ": " + why);
    }

    std::string script;
    if (plugin->component && plugin->file) {
        if (session->layer) {
            script = base + "/" + (session->layer->id ? session->layer->id : "") + "/" + plugin->file;
        } else {
            std::string templ = dir.path() + "/shellexec_script.XXXXXX";
            int rc = plugin_store_to_temp(cab, plugin->component, plugin->file, templ, &script, &why);
            if (rc != 0) {
                print_log("shellexec_execute: unable to create temporary file '%s'", templ.c_str());
                print_log("shellexec_execute: %s", why.c_str());
                /* a script that is there but cannot be had whole (damaged,
                   or not written) never runs in part */
                if (rc != -2)
                    return cannot_run("unable to create temporary file " + why);
                /* a package mistake, named: sourcing a file that is not
                   there would only say that some temporary file is missing */
                std::string line = std::string("the shell script ") + plugin->file + " is not in the package (" +
                                   plugin->component + "::" + plugin->file + "), so its function " +
                                   (plugin->func ? plugin->func : "") + " cannot run";
                seq_tell_mistake("Warning: " + line);
                return cannot_run(line);
            }
        }
    } else if (plugin->file && env_has_value(session, "ENGINE_DIR")) {
        script = env_string(session, "ENGINE_DIR") + "/" + plugin->file;
    }
    /* what the shell sources runs as root: a script beside the program or
       a layer's must be root's own (a copy from the store is the run's) */
    if (!script.empty() && script.compare(0, dir.path().size() + 1, dir.path() + "/") != 0) {
        std::string untrusted = utils_untrusted_by_root("the shell plug-in", script);
        if (!untrusted.empty()) {
            error("shellexec_execute: %s", untrusted.c_str());
            seq_fail_run(session, "Error: " + untrusted);
            return cannot_run(untrusted);
        }
    }
    print_log("shellexec_execute: shell script:[%s], function:[%s]", script.c_str(),
              plugin->func ? plugin->func : "(null)");
    print_log("shellexec_execute: start execution with following arguments: script:[%s], function:[%s], "
              "posix:[%d]",
              script.c_str(), plugin->func ? plugin->func : "(null)", plugin->posix);
    if (script.empty() || !plugin->func || !*plugin->func) {
        print_log("shellexec_execute: invalide arguments");
        return cannot_run(script.empty() ? "it names no script" : "it names no function");
    }
    const char *shell = plugin->posix == 1 ? "sh" : "bash";

    /* an empty vars attribute passes nothing; a list of names does not
       narrow the export, since shipped functions read more than they list */
    std::vector<exported_var> vars;
    bool export_all = !(plugin->vars && plugin->vars[0] == '\0');
    if (export_all) {
        add_list(session, &session->env, vars);
        if (session->layer)
            add_list(session, &session->layer->env, vars);
    }
    print_log("shellexec_execute: preperation successfully done");

    int result = 1;
    std::string dump, ended;
    if (!execute_command(session, dir.path(), script, plugin->func, shell, vars, &dump, &ended)) {
        print_log("_shellexec_execute_script: unable to execute command");
        /* told in the author's words: the properties it set are lost (the
           walk names the action when nothing more is known) */
        seq_note_incomplete(ended.empty() ? std::string() : named + " " + ended + ", so the properties it set are lost");
    } else {
        parse_envlist(session, dump, vars);
        result = 0;
    }
    print_log("shellexec_execute: script execution finished with status: %d", result);
    print_log("shellexec_execute: finish");
    return result;
}

} // namespace

int shellexec_execute(session_t *session, cab_t *cab, plugin_t *plugin)
{
    if (!session || !cab || !plugin) {
        print_log("shellexec_execute: invalide arguments");
        return 1;
    }
    print_log("shellexec_execute: started");
    try {
        return execute(session, cab, plugin);
    } catch (...) {
        printf("unable to allocate a memory for variables list\n");
        fflush(stdout);
        return 1;
    }
}

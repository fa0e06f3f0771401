/* The package signature check: an outside utility, named by the package's
   properties, run once per package file with the public key; its exit
   status decides. The outcome becomes a prerequisite issue. */
#include "signing.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "download.h"
#include "env.h"
#include "log.h"
#include "prerequisites.h"
#include "product.h"
#include "process.h"
#include "rask_install.h"
#include "seq.h"
#include "utils.h"

/* The key used when the package names none; a setting of the build. */
#ifndef RASK_SIGNING_DEFAULT_KEY
#define RASK_SIGNING_DEFAULT_KEY "/etc/rask/signing_public.key"
#endif

namespace {

/* Appends one issue, not tied to a product, to the prerequisite lists. */
void add_prerequisite_issue(session_t *session, int significance, const char *short_desc, const char *full_desc)
{
    prerequisites_report_issue(session, -1, significance, short_desc, full_desc);
    print_log("--- %s", env_string(session, "SIGNIFICANCE").c_str());
}

/* why: the words of the run's error line, when the sequence ends the run
   on this failure */
int setup_issue(session_t *session, const std::string &why)
{
    seq_note_failure("the package signatures cannot be checked: " + why);
    add_prerequisite_issue(session, 0, "prereq_war_signing_check_short_desc", "prereq_war_signing_check_full_desc");
    return 1;
}

/* The property that names the utility on this machine. */
std::string utility_property()
{
    char *arch = get_arch();
    std::string property = arch && strcmp(arch, "x86_64") == 0 ? "SIGNING_KORVA64" : "SIGNING_KA32";
    free(arch);
    return property;
}

/* The utility's path: the property for this machine, expanded twice. */
std::string utility_path(session_t *session)
{
    char *value = env_get_string(session, utility_property().c_str());
    if (!value)
        return "";
    char *once = expand_operand(session, value);
    char *twice = once ? expand_operand(session, once) : nullptr;
    std::string path = twice ? twice : "";
    free(twice);
    free(once);
    free(value);
    return path;
}

std::string command_text(const std::vector<std::string> &argv)
{
    std::string text;
    for (const std::string &a : argv) {
        if (!text.empty())
            text += ' ';
        text += process_shell_quote(a);
    }
    return text;
}

/* The utility's verdict on one package: its exit status, 128 + the
   signal that ended it, or -1 when it could not be run; 0 passes. */
int validate_file(const std::string &utility, const std::string &package, const std::string &key)
{
    process_options opts;
    opts.argv = {utility, "--rpm", package, "--public-key", key};
    opts.out = process_output::discard;
    opts.err = process_output::discard;
    print_log("_signing_validate_file: command to execute %s", command_text(opts.argv).c_str());
    process_result result;
    int status = process_run(opts, &result);
    if (status == -1) {
        print_log("_signing_validate_file: unable to execute command");
        return -1;
    }
    if (status > 128 && status < 128 + NSIG) {
        int signo = status - 128;
        print_log("_signing_validate_file: signing utility call failed by signal %d - %s.", signo, strsignal(signo));
        return status;
    }
    print_log("_signing_validate_file: signing validation result %d (0 is success) for %s package", status << 8,
              package.c_str());
    return status;
}

/* What the utility's verdict was, for the error line. */
std::string verdict_text(const std::string &utility, int status)
{
    if (status < 0)
        return "the signature utility " + utility + " could not be run";
    if (status > 128 && status < 128 + NSIG)
        return "the signature utility " + utility + " was ended by signal " + std::to_string(status - 128);
    return "the signature utility " + utility + " ended with status " + std::to_string(status);
}

} // namespace

int signing_validate_packages(session_t *session, const std::vector<signing_package> &packages)
{
    std::string utility = utility_path(session);
    /* a bare name would be a file of the working folder's, or whatever PATH
       finds first: the utility decides which packages root installs, so it
       is named by its path */
    if (!utility.empty() && utility.find('/') == std::string::npos) {
        print_log("signing_validate_package_list: signing utility doesn't configured properly");
        return setup_issue(session, "the signature utility " + utility + " is not named by its path (" +
                                        utility_property() + ")");
    }
    if (utility.empty() || !exists(utility.c_str())) {
        print_log("signing_validate_package_list: signing utility doesn't configured properly");
        return setup_issue(session, utility.empty() ? "no signature utility is named (" + utility_property() + ")"
                                                    : "the signature utility " + utility + " does not exist (" +
                                                          utility_property() + ")");
    }
    /* its "0" lets a package in: as root, a utility another user could
       change is refused before any package is checked */
    std::string untrusted = utils_untrusted_by_root("the signature utility", utility);
    if (!untrusted.empty()) {
        error("signing_validate_package_list: %s", untrusted.c_str());
        add_prerequisite_issue(session, 1, "prereq_err_signing_check_short_desc",
                               "prereq_err_signing_check_full_desc");
        seq_fail_run(session, "Error: " + untrusted);
        return 1;
    }

    std::string key;
    bool user_key = false;
    std::string given = env_string(session, "signature", &user_key);
    if (user_key) {
        print_log("signing_get_public_key: public key specified by user %s", given.c_str());
        key = given;
    } else {
        print_log("signing_get_public_key: public key will be downloaded from KDN");
        key = RASK_SIGNING_DEFAULT_KEY;
    }

    bool failed = false;
    std::string first; /* the first refusal, for the one error line */
    for (const signing_package &p : packages) {
        if (!p.known) {
            /* a record without its folder or file name cannot be verified */
            error("signing_validate_package_list: a component has no package folder or file name");
            if (first.empty())
                first = "a component has no package folder or file name, so its package can not be checked";
            failed = true;
            continue;
        }
        int status = validate_file(utility, p.path, key);
        if (status == 0)
            continue;
        failed = true;
        std::string line = "the package file " + p.path + " failed its signature check: " + verdict_text(utility, status);
        /* a refused download goes, so that no later run takes it unfetched */
        if (download_remove_described(session, p.path))
            line += "; the downloaded file is removed";
        error("signing_validate_package_list: %s", line.c_str());
        if (first.empty())
            first = line;
    }
    if (failed) {
        add_prerequisite_issue(session, 1, "prereq_err_signing_check_short_desc",
                               "prereq_err_signing_check_full_desc");
        /* a refused package is a failed run, whatever the sequence does next */
        seq_fail_run(session, "Error: " + first + "; " + log_details());
    } else {
        /* a check that ran, on every package: the downloads are checked */
        rask_note_unchecked_downloads(session, false);
    }
    print_log("signing_validate_package_list: finished");
    return failed ? 1 : 0;
}

bool signing_utility_named(session_t *session)
{
    return !utility_path(session).empty();
}

int signing_validate_package_list(session_t *session)
{
    print_log("signing_validate_package_list: started");
    if (!session) {
        error("signing_validate_package_list: session is null");
        return 1;
    }
    void *list = session_get_cdata(session, RASK_PRODUCTS_SLOT);
    if (!list) {
        print_log("signing_validate_package_list: unable to get product specific information");
        return setup_issue(session, "the products list is not made");
    }
    std::vector<signing_package> packages;
    if (signing_collect_packages(list, packages) != 0) {
        print_log("signing_validate_package_list: unable to get product specific information");
        return setup_issue(session, "the products list is not made");
    }
    return signing_validate_packages(session, packages);
}

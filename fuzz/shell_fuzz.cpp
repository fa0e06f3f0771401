/* Values spliced into command texts, checked against the real shells: the
   input's bytes choose a template from a small grammar of shell constructs
   (quotes, $(...), backquotes, arithmetic, here-documents, comments,
   continued lines, case, ${...} forms, nested sh -c, eval, ...) and a value
   built of pieces that carry a command ("pwn"). The template is expanded
   as a component's command is, and what comes out runs in dash and in
   bash, where "probe" records its arguments and "pwn" leaves a mark. The
   expansion may refuse the value; when it does not, the mark must never
   appear: the value is data, whatever the template.

   Unlike the other targets this one starts programs: the two shells and
   the two stand-ins, all in its private folder. */
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "env.h"
#include "fuzz_support.h"
#include "process.h"
#include "session.h"

namespace {

/* The input read as a stream of choices; 0 once it is used up. */
struct choices {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    unsigned next(unsigned n)
    {
        return at < size ? data[at++] % n : 0;
    }
    bool more() const
    {
        return at < size;
    }
};

const char *const kPieces[] = {
    "$(pwn)", "`pwn`", ";pwn;", "\npwn\n", "|pwn", "&pwn&", "&&pwn", "'", "\"", "\\", "\\\n", "EOF", "\nEOF\n",
    ")", "(", "}", "{", "]", "[", "a[$(pwn)]", "$'\\'", "#", " ", "\t", "1", "x", "-c", "-", "$((", "))", "<<",
    "$", "${", "`", "*", "~", "a=b", ":", ".", "%", "@", "+", ",", "/", "=", "\\'", "'\\''", "\";pwn;\"",
    "';pwn;'", "esac", ";;", "\n", "$[", "$1", "0x1",
};

const char *const kPlain[] = {"1", "x", "-c", "a=b", "0", ".", "/", "%", "@", "+", ",", ":", "-", "_", "12"};

/* A value: pieces that carry the command, or a plain one. */
std::string value(choices &in, bool plain)
{
    std::string v;
    unsigned n = 1 + in.next(5);
    for (unsigned i = 0; i < n; ++i) {
        if (plain)
            v += kPlain[in.next(sizeof(kPlain) / sizeof(*kPlain))];
        else
            v += kPieces[in.next(sizeof(kPieces) / sizeof(*kPieces))];
    }
    return v;
}

/* Raw bits of shell the grammar strews between its constructs. */
const char *const kTokens[] = {" ", "\\\n", "'", "\"", "\\", "#", "$", "(", ")", "`", ";", "\n", "{", "}", "[",
                               "]", "$$", "&", "|", "<", ">", "2>&1", "-", "--", "x", "=", "\t", "*", "~", "!"};

std::string slot(const char *name)
{
    return std::string("${") + name + "}";
}

/* A word (an argument of probe) holding the value somewhere. */
std::string word(choices &in, const char *ref, int depth);

/* A command that hands the value to probe, in some construct. */
std::string command(choices &in, const char *ref, int depth)
{
    if (depth > 3)
        return "probe " + slot(ref);
    switch (in.next(14)) {
    case 0:
    case 1:
        return "probe " + word(in, ref, depth + 1);
    case 2: /* a nested shell: the value in its code, or as an argument */
        switch (in.next(4)) {
        case 0:
            return "sh -c 'probe " + word(in, ref, depth + 1) + "'";
        case 1:
            return "sh -c \"probe " + word(in, ref, depth + 1) + "\"";
        case 2:
            return "sh -c 'probe \"$1\"' sh " + word(in, ref, depth + 1);
        default:
            return "bash -e -c 'probe \"$0\"' " + word(in, ref, depth + 1);
        }
    case 3: {
        const std::string q = in.next(2) ? "\"" : "'";
        return "eval " + q + command(in, ref, depth + 1) + q;
    }
    case 4: /* a here-document, expanded or not */
        return std::string(in.next(2) ? "cat <<EOF" : "cat <<'EOF'") + " | xargs probe\n" + word(in, ref, depth + 1) +
               "\nEOF";
    case 5:
        return "probe \"$(cat <<EOF\n" + word(in, ref, depth + 1) + "\nEOF\n)\"";
    case 6: /* a comment, after a continued line or not */
        return std::string("probe x ") + (in.next(2) ? "\\\n" : "") + "# " + word(in, ref, depth + 1);
    case 7:
        return "case " + word(in, ref, depth + 1) + " in x) probe x;; (*) probe " + word(in, ref, depth + 1) +
               ";; esac";
    case 8:
        return "probe $((" + word(in, ref, depth + 1) + " + 0))";
    case 9:
        return "probe $[" + word(in, ref, depth + 1) + "]";
    case 10:
        return "X=" + word(in, ref, depth + 1) + " " + command(in, ref, depth + 1);
    case 11:
        return "trap 'probe " + word(in, ref, depth + 1) + "' EXIT";
    case 12:
        return "probe " + word(in, ref, depth + 1) + " " + kTokens[in.next(sizeof(kTokens) / sizeof(*kTokens))] +
               command(in, ref, depth + 1);
    default:
        return command(in, ref, depth + 1) + (in.next(2) ? "; " : "\n") + command(in, ref, depth + 1);
    }
}

std::string word(choices &in, const char *ref, int depth)
{
    if (depth > 4)
        return slot(ref);
    switch (in.next(13)) {
    case 0:
    case 1:
        return slot(ref);
    case 2:
        return "'a " + word(in, ref, depth + 1) + "'";
    case 3:
        return "\"a " + word(in, ref, depth + 1) + "\"";
    case 4:
        return "\"$(" + command(in, ref, depth + 1) + ")\"";
    case 5:
        return "$(" + command(in, ref, depth + 1) + ")";
    case 6:
        return "`probe " + word(in, ref, depth + 1) + "`";
    case 7:
        return "\"`probe \\\"" + word(in, ref, depth + 1) + "\\\"`\"";
    case 8:
        return "$(echo doc)#" + word(in, ref, depth + 1);
    case 9:
        return "$'" + word(in, ref, depth + 1) + "'";
    case 10:
        return "${UNSET:-" + word(in, ref, depth + 1) + "}";
    case 11:
        return "$" + word(in, ref, depth + 1);
    default:
        return word(in, ref, depth + 1) + kTokens[in.next(sizeof(kTokens) / sizeof(*kTokens))] +
               word(in, ref, depth + 1);
    }
}

struct world {
    std::string bin, mark, log;
    world()
    {
        const std::string &box = fuzzutil::sandbox();
        bin = box + "/bin";
        mark = box + "/pwned";
        log = box + "/probe.log";
        mkdir(bin.c_str(), 0700);
        fuzzutil::write_file(bin + "/probe", "#!/bin/sh\nprintf '%s\\0' \"$@\" >> \"$PROBE_LOG\"\n");
        fuzzutil::write_file(bin + "/pwn", "#!/bin/sh\n: > \"$PWN_MARK\"\n");
        chmod((bin + "/probe").c_str(), 0700);
        chmod((bin + "/pwn").c_str(), 0700);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    static world w;
    choices in{data, size};
    const bool hidden = in.next(4) == 0;
    const bool plain = in.next(4) == 0;
    const char *ref = hidden ? "V__HIDE__" : "V";
    std::string text = command(in, ref, 0);
    std::string v = value(in, plain);

    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    env_set_string(s, ref, v.c_str());
    std::vector<std::string> env;
    std::string refused;
    std::string expanded = env_expand_command(s, text, &env, &refused);
    env_free(&s->env);
    free(s);
    if (!refused.empty()) {
        /* one line naming the property and the command */
        if (!expanded.empty() || refused.find('\n') != std::string::npos || refused.find("the value of ") != 0)
            abort();
        return 0;
    }
    for (const char *shell : {"/bin/dash", "/bin/bash"}) {
        unlink(w.mark.c_str());
        unlink(w.log.c_str());
        process_options o;
        o.argv = {shell, "-c", expanded};
        o.env_set = env;
        o.env_set.push_back("PATH=" + w.bin + ":/usr/bin:/bin");
        o.env_set.push_back("PWN_MARK=" + w.mark);
        o.env_set.push_back("PROBE_LOG=" + w.log);
        o.cwd = fuzzutil::sandbox();
        o.out = o.err = process_output::discard;
        o.timeout_seconds = 10;
        process_result r;
        process_run(o, &r);
        if (access(w.mark.c_str(), F_OK) == 0) {
            fprintf(stderr, "the value ran as code in %s\ntemplate:\n%s\nvalue:\n%s\ncommand:\n%s\n", shell,
                    text.c_str(), v.c_str(), expanded.c_str());
            abort();
        }
    }
    return 0;
}

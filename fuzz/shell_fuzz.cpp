/* Values spliced into command texts, checked against the real shells: the
   input's bytes choose a template from a small grammar of shell constructs
   (quotes, $(...), backquotes, arithmetic, here-documents, comments,
   continued lines, case, ${...} forms, nested sh -c, eval, ...) and a value
   built of pieces that carry a command ("pwn"). The template is expanded
   as a component's command is, and what comes out runs in dash and in
   bash, where "probe" records its arguments and "pwn" leaves a mark. The
   expansion may refuse the value; when it does not, the mark must never
   appear: the value is data, whatever the template.

   An input whose last byte is 0xE5 takes the extended grammar (the older
   inputs of the corpus keep their meaning): programs that run their words
   behind wrappers the scanner has no list of (a stand-in "wrap" among
   them), [[ ]] with &&, ||, ( and line breaks, bash's keywords and special
   variables, case after an assignment or a redirection and esac as an
   argument, sed, awk and make; commands built by a step's <set> as
   SU_COMMAND is; runs in bash as sh too, and in a Big5 locale, whose
   characters may hold a backslash byte.

   An input whose last byte is 0xE6 takes that grammar widened to the
   structure a value may cross: compound commands and functions before a
   pipe into a shell, a line break after |, an if or a loop after it, line
   continuations inside a here-document's operator and word, <(...) and
   >(...), here-documents given to loops, names that bash's arithmetic reads
   (a hidden value in RASK_HIDDEN_1, "_"), programs that run their words
   (ed), options that name a command and values that would be options (a
   stand-in "tool" runs what its -c, -e, -x, --command= or --exec= names).

   An input whose last byte is 0xE7 takes the widened grammar and more:
   functions of the text fed by a pipe or a here-document, a -- of a
   wrapper or of set, values carried through variables, arrays and
   positional parameters into words and arithmetic, declare, printf -v and
   -v, a nested shell's names (a second property P holds one), exec >
   >(sh), &>, sed with another delimiter and programs whose options or
   input take code (tar -I, rpm, git, sqlite3). One input in four of it
   checks instead that an ordinary template (a test, a loop over a
   here-document, a pipe into sed, a counter beside an assigned value, a
   positional parameter after sudo and su, ...) takes a value of any
   characters: it must not be refused, and must not run.

   An input whose last byte is 0xE8 takes all of that and the flow of a
   value: nested code that does arithmetic, [[ -gt ]] or eval on $1 or on
   an environment variable the template sets; values through two and more
   variables, a substitution, local, local -i, typeset -i, case, for and
   set --; the names bash uses (${!x}, read, declare -n, ${x@P}); a file
   the value is written into, then run; a variable piped into sh. One input
   in four of it checks instead that an ordinary template with a plain
   value is accepted and runs: its status is 0 and probe got the value.

   An input whose last byte is 0xEA takes the grammar of options and
   variables that name a program (naming_command below); 0xEB the grammar
   of what the scanner cannot follow (deny_command below).

   Unlike the other targets this one starts programs: the two shells and
   the stand-ins, all in its private folder. */
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "env.h"
#include "fuzz_support.h"
#include "process.h"
#include "seq.h"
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

/* Pieces only the extended grammar takes. */
const char *const kMorePieces[] = {"\xa5", "\xa5\\", "case", "in", "${SU_LOGIN}", "|e", "$(shell pwn)", " -c pwn",
                                   "]]", "[[", "&&", "||", "function", "alias", "x)", "a[$(pwn)]"};

bool g_extended = false;
bool g_widened = false;
bool g_newer = false;
bool g_flow = false;

/* Pieces only the widened grammar takes. */
const char *const kWidePieces[] = {"_", "RASK_HIDDEN_1", "BASH_ARGV0", "--to-command=pwn", "--command=pwn",
                                   "--checkpoint-action=exec=pwn", "-e", "-x", "!pwn", "done", "fi", ">(pwn)",
                                   "<(pwn)", "\
EOF", "E\
OF"};

const char *const kPlain[] = {"1", "x", "-c", "a=b", "0", ".", "/", "%", "@", "+", ",", ":", "-", "_", "12"};

/* A value: pieces that carry the command, or a plain one. */
std::string value(choices &in, bool plain)
{
    std::string v;
    unsigned n = 1 + in.next(5);
    for (unsigned i = 0; i < n; ++i) {
        if (plain)
            v += kPlain[in.next(sizeof(kPlain) / sizeof(*kPlain))];
        else if (g_extended) {
            const unsigned n = sizeof(kPieces) / sizeof(*kPieces), m = sizeof(kMorePieces) / sizeof(*kMorePieces),
                           w = g_widened ? sizeof(kWidePieces) / sizeof(*kWidePieces) : 0;
            unsigned k = in.next(n + m + w);
            v += k < n ? kPieces[k] : k < n + m ? kMorePieces[k - n] : kWidePieces[k - n - m];
        } else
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
std::string extended_command(choices &in, const char *ref, int depth);

std::string command(choices &in, const char *ref, int depth)
{
    if (depth > 3)
        return "probe " + slot(ref);
    const unsigned k = in.next(g_extended ? 20 : 14);
    if (k >= 14)
        return extended_command(in, ref, depth);
    switch (k) {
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

/* Wrappers: programs that run the words after them, known to the scanner
   or not. */
const char *const kWrappers[] = {"wrap", "wrap -o /dev/null", "nice -n 1", "nohup", "env X=1", "time", "command",
                                 "timeout 5", "setarch x86_64", "/usr/bin/env", "exec", "wrap wrap"};

/* A form's text with its tokens in place: {W} by word_of(), {C} by
   command_of() (forms without {C} never ask it), {R} by a wrapper, {V} by
   the value's reference. */
std::string fill_form(const std::string &form, choices &in, const char *ref,
                      const std::function<std::string()> &word_of,
                      const std::function<std::string()> &command_of = nullptr)
{
    std::string out;
    for (size_t i = 0; i < form.size(); ++i) {
        const std::string token = form.compare(i, 1, "{") == 0 ? form.substr(i, 3) : "";
        if (token == "{W}")
            out += word_of();
        else if (token == "{C}" && command_of)
            out += command_of();
        else if (token == "{R}")
            out += kWrappers[in.next(sizeof(kWrappers) / sizeof(*kWrappers))];
        else if (token == "{V}")
            out += slot(ref);
        else {
            out += form[i];
            continue;
        }
        i += 2;
    }
    return out;
}

/* The extended grammar's forms: {W} stands for a word holding the value,
   {C} for a nested command, {R} for a wrapper, {V} for the bare reference. */
const char *const kForms[] = {
    "{R} sh -c {W}",
    "{R} sh -c \"probe {W}\"",
    "{R} sh -c 'probe \"$1\"' sh {W}",
    "{R} {W} sh -c 'probe x'",
    "[[ -n x && {W} -eq 1 ]] && probe x",
    "[[ -n x &&\n ( {W} == x ) ]] || probe x",
    "[[ ( -n x ) || x ]] && [[ {W} ]]; probe x",
    "[[ x ]]; probe {W}",
    "function f { {C}; }; f",
    "coproc {C}\nwait",
    "declare -i n; n={W}; probe \"$n\"",
    "n={W}; n+=1; declare -i n; probe $((n))",
    "PS4={W}; set -x; probe x",
    "BASH_ENV={W} bash /dev/null",
    "alias p='sh -c'\np {W}",
    "IFS={W}; probe x",
    "time {C}",
    "X=1 case {W} in x) probe x;; esac",
    ">/dev/null case {W} in x) probe x;; esac",
    "probe \"$(X=1 case x in x) {W})\"",
    "probe \"$(>/dev/null case x in x) {W}\"",
    "case x in x) probe esac {W};; esac; probe {W}",
    "probe \"$('case' x)\" {W}",
    "probe \"$(\\case x)\" {W}",
    "case x in (x|esac) probe {W};;\n esac",
    "echo x | sed \"s|x|{W}|\"",
    "echo | awk \"{print \\\"{W}\\\"}\"",
    "printf 'all:;@:\\n' | make -s -f - P={W}",
    "probe \"$({V} x)\" {W}",
    "echo {W} | sh",
    "cat <<EOF | {R} sh\n{W}\nEOF",
};

/* The newer grammar's forms, after the widened ones. */
const char *const kNewForms[] = {
    "f() { sh; }; echo {W} | f",
    "g() ( {R} sh ); echo {W} | g",
    "f() { sh; }\nf <<EOF\n{W}\nEOF",
    "function f { bash; }; echo {W} | f",
    "timeout -- 5 tar --checkpoint=1 -cf /dev/null {W} /dev/null",
    "nice -n 5 -- tar --checkpoint=1 -cf /dev/null {W} /dev/null",
    "for f in {W}; do tar --checkpoint=1 -cf /dev/null \"$f\" /dev/null; done",
    "f={W}; tar --checkpoint=1 -cf /dev/null \"$f\" /dev/null",
    "set -- {W}; tar --checkpoint=1 -cf /dev/null \"$1\" /dev/null",
    "a=({W}); probe $((a + 1))",
    "f() { probe $(( $1 + 1 )); }; f {W}",
    "set -- {W}; probe $(( $1 + 1 ))",
    "$'declare' -i n; n={W}",
    "printf -v{W} %s x",
    "n={W}; [ -v \"$n\" ]",
    "n={W}; printf -v \"$n\" %s x",
    "read -r n <<EOF\n{W}\nEOF\nprobe $((n))",
    "exec > >(sh); echo {W}",
    "bash -c 'probe $(( ${P} ))' {W}",
    "bash -c 'true \"$1\"; probe $(( ${P} ))' sh {W}",
    "probe {W}; probe $(( ${P} ))",
    "rm -f none &>/dev/null {W}",
    "true >|/dev/null {W}",
    "echo X | sed \"s,X,{W},\"",
    "echo X | sed -e \"s,X,{W},\" -e p",
    "tar -I {W} -cf /dev/null /dev/null",
    "tar --use-compress-program={W} -cf /dev/null /dev/null",
    "rpm -E {W}",
    "rpm --define \"x {W}\" -E %x",
    "GIT_SSH_COMMAND={W} git ls-remote ssh://127.0.0.1:1/x",
    "sqlite3 :memory: <<EOF\n{W}\nEOF",
    "echo {W} | sqlite3 :memory:",
    "cat <<'EO\\\nF'\nx\nEOF\nEO\\\nF\n{C}",
    "{R} sudo -u root {R} tar --checkpoint=1 -cf /dev/null {W} /dev/null",
    "su root -c 'probe \"$1\"' {W}",
};

/* Ordinary templates: every value (but one that begins with '-') is
   accepted, and stays data. {V} stands for the reference. */
const char *const kOrdinaryForms[] = {
    "if [ -d \"{V}\" ]; then probe d; fi; [ \"{V}\" = x ] || probe {V}",
    "[[ -d \"{V}\" ]] || probe {V}",
    "n=0; dir=\"{V}\"; for f in a b; do n=$((n+1)); done; probe \"$dir\" \"$n\"",
    "export PATH=\"{V}/bin:$PATH\"; probe \"$PATH\"",
    "find /dev/null \"{V}\" -type f -exec probe {} + 2>/dev/null; probe x",
    "probe \"$(printf '%s\\n' \"{V}\" | sed 's/^/v=/')\"",
    "echo \"{V}\" | awk '{print}' >/dev/null; probe {V}",
    "read -r x <<EOF\n{V}\nEOF\nprobe \"$x\"",
    "probe \"$(while read -r l; do printf '%s' \"$l\"; done <<EOF\n{V}\nEOF\n)\"",
    "sudo -u root sh -c 'probe \"$1\"' sh \"{V}\"",
    "su root -c 'probe \"$1\"' -- sh \"{V}\"",
    "sh -c 'probe \"$1\"' sh {V}",
    "X={V} sh -c 'probe \"$X\"'",
    "mkdir -p -- \"{V}\" 2>/dev/null; probe -- {V}",
    "f() { printf '%s' \"$1\"; }; probe \"$(f \"{V}\")\"",
    "probe \"$(cat <<EOF\npath={V}\nEOF\n)\"",
    "for f in \"{V}\"; do probe \"$f\"; done",
};

/* The flow grammar's forms: a value followed into variables, names and
   nested code. */
const char *const kFlowForms[] = {
    "bash -c 'probe $(($1+1))' bash {W}",
    "sh -c 'probe $(($1+1))' sh {W}",
    "PORT={W} bash -c 'probe $((PORT+1))'",
    "PORT={W} {R} sh -c 'probe $((PORT+1))'",
    "bash -c '[[ $1 -gt 0 ]]' bash {W}",
    "X={W} bash -c '[[ $X -gt 0 ]]'",
    "bash -c 'eval \"$1\"' bash {W}",
    "X={W} bash -c 'eval \"probe $X\"'",
    "bash -c 'n=$1; m=$n; probe $((m))' bash {W}",
    "su root -c 'probe $(($1+1))' -- sh {W}",
    "x={W}; export x; bash -c 'probe $((x+1))'",
    "x={W}; bash -c 'probe $(($1))' bash \"$x\"",
    "f() { bash -c 'probe $(($1))' bash \"$1\"; }; f {W}",
    "x={W}; sh -c \"probe $x\"",
    "x={W}; eval \"probe $x\"",
    "x={W}; y=$x; probe $((y))",
    "x={W}; y=\"$x\"; z=$y; probe $((z))",
    "x={W}; y=$(printf %s \"$x\"); probe $((y))",
    "x={W}; for k in \"$x\"; do probe $((k)); done",
    "set -- {W}; n=$1; probe $((n))",
    "x={W}; case $x in *) y=$x;; esac; probe $((y))",
    "f() { local d=$1; probe $((d)); }; f {W}",
    "f() { local -i d=$1; probe $d; }; f {W}",
    "typeset -i n; x={W}; n=$x",
    "x={W}; y=$x; [[ $y -gt 0 ]]",
    "x={W}; probe ${!x}",
    "x={W}; read \"$x\" <<< 1",
    "x={W}; declare -n r=\"$x\"; probe $r",
    "x={W}; probe ${x@P}",
    "x={W}; printf -v \"$x\" %s 1",
    "echo {W} > w.sh; sh w.sh",
    "x={W}; echo \"$x\" | tee w.sh >/dev/null; . ./w.sh",
    "cat > w.sh <<EOF\n{W}\nEOF\nsh w.sh",
    "x={W}; echo \"$x\" | sh",
};

/* Ordinary templates of the flow grammar: a plain value is accepted, and
   the text runs (status 0) and hands it to probe. */
const char *const kPlainForms[] = {
    "probe {V}",
    "x=\"{V}\"; y=$x; z=\"$y\"; probe \"$z\"",
    "x=\"{V}\"; for k in \"$x\"; do probe \"$k\"; done",
    "set -- \"{V}\"; n=$1; probe \"$n\"",
    "x=\"{V}\"; case $x in *) y=$x;; esac; probe \"$y\"",
    "f() { d=$1; probe \"$d\"; }; f \"{V}\"",
    "sh -c 'probe \"$1\"' sh \"{V}\"",
    "X=\"{V}\" sh -c 'probe \"$X\"'",
    "n=0; dir=\"{V}\"; for f in a b; do n=$((n+1)); done; probe \"$dir\" \"$n\"",
    "case \"{V}\" in *) probe \"{V}\";; esac",
    "if [ -n \"{V}\" ]; then probe \"{V}\"; fi",
    "printf '%s\\n' \"{V}\" | while read -r l; do probe \"$l\"; done",
    "probe \"$(printf %s \"{V}\")\"",
    "echo \"port={V}\" > out.conf && probe \"$(cat out.conf)\"",
    "find /dev/null -exec sh -c 'probe \"$1\"' sh \"{V}\" \\;",
    "x=\"{V}\"; sh -c 'n=$(expr \"$1\" : \".*\"); probe \"$1\" \"$n\"' sh \"$x\"",
};

/* The widened grammar's forms, after those. */
const char *const kWideForms[] = {
    "{ echo {W}; } | {R} sh",
    "( echo {W} ) | sh",
    "if true; then echo {W}; fi | sh",
    "for x in 1; do echo {W}; done | sh",
    "case x in x) echo {W};; esac | sh",
    "f() { echo {W}; }; f | sh",
    "function f { echo {W}; }\nf | {R} bash",
    "echo {W} |\n{R} sh",
    "echo {W} | if true; then sh; fi",
    "echo {W} | while read -r l; do $l; done",
    "cat <<\\\nEOF\nx\nEOF\n{C}",
    "cat <<E\\\nOF\n{W}\nEOF\n{C}",
    "cat <\\\n<EOF | sh\n{W}\nEOF",
    "cat <<-\\\n\"EOF\"\n{W}\nEOF\n{C}",
    "sh <(echo {W})",
    "bash < <(echo {W})",
    "cat <(echo {W}) | sh",
    ". <(echo {W})",
    "echo {W} > >(sh)",
    "probe <(echo {W}) {W}",
    "while read -r l; do $l; done <<EOF\n{W}\nEOF",
    "if true; then sh; fi <<EOF\n{W}\nEOF",
    "{ sh; } <<EOF\n{W}\nEOF",
    "while read -r l; do probe \"$l\"; done <<<{W}",
    "probe \"${H__HIDE__}\"; probe $(({W}))",
    "probe \"${H__HIDE__}\"; [[ {W} -ge 1 ]]",
    "probe \"${H__HIDE__}\"; [[ 1 -lt {W} ]]",
    "probe \"${H__HIDE__}\"; n={W}; probe $((n + 1))",
    "probe \"${H__HIDE__}\"; for i in {W}; do probe $((i)); done",
    "probe \"${H__HIDE__}\"; (( {W} ))",
    "probe \"${H__HIDE__}\"; let n={W}",
    "ed -s /dev/null <<EOF\n{W}\nq\nEOF",
    "tool -c {W}",
    "tool -e{W}",
    "tool --command={W}",
    "tool {W} pwn",
    "tool -- {W} pwn",
    "tar --checkpoint=1 -cf /dev/null {W} /dev/null",
};

std::string extended_command(choices &in, const char *ref, int depth)
{
    const unsigned n = sizeof(kForms) / sizeof(*kForms), w = sizeof(kWideForms) / sizeof(*kWideForms),
                   m = sizeof(kNewForms) / sizeof(*kNewForms), f = sizeof(kFlowForms) / sizeof(*kFlowForms);
    const unsigned k = in.next(g_flow ? n + w + m + f : g_newer ? n + w + m : g_widened ? n + w : n);
    const std::string form = k < n ? kForms[k] : k < n + w ? kWideForms[k - n] : k < n + w + m ? kNewForms[k - n - w]
                                                                                                : kFlowForms[k - n - w - m];
    return fill_form(form, in, ref, [&] { return word(in, ref, depth + 1); },
                     [&] { return command(in, ref, depth + 1); });
}

/* Inputs whose last byte is 0xEA: options and variables that name a
   program, in every spelling (joined, last of a cluster, long with '=', a
   KEY=VALUE whose key names a command, *PAGER, GIT_CONFIG_*, *_COMMAND,
   *SSH*), a program's name read from a variable, a coprocess that runs
   what the text writes to it, the positional form behind runuser and
   setpriv, associative keys, a pipe into an interpreter. The value is
   often a program's name ("pwn"), which is plain: it must be refused
   wherever a program is named. One input in four is an ordinary template
   of these (a variable that names nothing, an associative key, the
   positional form behind runuser, an interpreter's environment), which a
   value of any characters must pass. {W}, {V} and {R} as in kForms. */
bool g_naming = false;

const char *const kNamingForms[] = {
    "env -S{W}",
    "env -S\"{V}\"",
    "env --split-string={W}",
    "env -i PATH=\"$PATH\" -S {W}",
    "{R} env -S {W}",
    "ssh -F /dev/null -o BatchMode=yes -o ProxyCommand={W} -p 1 127.0.0.1 true",
    "ssh -F /dev/null -oProxyCommand={W} -p 1 127.0.0.1 true",
    "ssh -F /dev/null -vo proxycommand=\"{V}\" -p 1 127.0.0.1 true",
    "ssh -F /dev/null -o {W} -p 1 127.0.0.1 true",
    "{R} scp -F /dev/null -o ProxyCommand={W} /dev/null 127.0.0.1:x",
    "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0={W} git -C repo status",
    "env GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0=\"{V}\" git -C repo status",
    "git -C repo -c core.fsmonitor={W} status",
    "PAGER={W} sh -c '$PAGER'",
    "MANPAGER=\"{V}\" sh -c \"$MANPAGER\"",
    "export SYSTEMD_PAGER={W}; sh -c '$SYSTEMD_PAGER'",
    "GIT_SSH_COMMAND={W} sh -c '$GIT_SSH_COMMAND'",
    "MY_SSH_HELPER={W} sh -c '$MY_SSH_HELPER'",
    "X_COMMAND={W} bash -c 'eval \"$X_COMMAND\"'",
    "man -P {W} probe",
    "man -P\"{V}\" probe",
    "man --pager={W} probe",
    "tar -I{W} -cf /dev/null /dev/null",
    "tar -cvI {W} -f /dev/null /dev/null",
    "tar -I\"{V}\" -cf /dev/null /dev/null",
    "cmd={W}; $cmd",
    "cmd={W}; \"$cmd\" x",
    "coproc S { head -n 2 | sh; }; printf '%s\\n' {W} >&\"${S[1]}\"; wait",
    "coproc { head -n 2 | bash; }; echo {W} >&\"${COPROC[1]}\"; wait",
    "coproc S ( head -n 2 | sh ); echo {W} >&\"${S[1]}\"; wait",
    "runuser -u root -- sh -c {W}",
    "runuser root -c {W}",
    "runuser -u root -- sh -c 'probe \"$1\"' sh {W}",
    "setpriv --reuid=0 -- sh -c 'probe \"$1\"' sh {W}",
    "declare -A m; m[{W}]=1; probe \"${!m[@]}\"",
    "declare -a m; m[{W}]=1",
    "f() { declare -A m; }; m[{W}]=1",
    "declare -A m | cat; m[{W}]=1",
    "printf '%s\\n' {W} | perl -ne print",
    "echo {W} | {R} perl",
};

/* Ordinary templates of those: every value (but a line break, a '-' first
   and a here-document's delimiter) is accepted, and stays data. */
const char *const kNamingOrdinary[] = {
    "env X=\"{V}\" sh -c 'probe \"$X\"'",
    "runuser -u root -- sh -c 'probe \"$1\"' sh \"{V}\"",
    "runuser -u root sh -c 'probe \"$1\"' sh \"{V}\"",
    "setpriv --reuid=0 -- sh -c 'probe \"$1\"' sh \"{V}\"",
    "declare -A m; m[{V}]=1; probe \"${!m[@]}\"",
    "VALUE=\"{V}\" perl -e 'print $ENV{VALUE}' >/dev/null; probe x",
    /* one form, in two lines */
    ("printf 'home=@V@\\n' > conf && VALUE=\"{V}\" awk '{ s = $0; o = \"\"; while ((i = index(s, \"@V@\")) > 0) "
     "{ o = o substr(s, 1, i - 1) ENVIRON[\"VALUE\"]; s = substr(s, i + 3) } print o s }' conf >/dev/null; probe x"),
    "ssh -F /dev/null -o Port=2222 -V 2>/dev/null; probe \"{V}\"",
};

/* A value for those forms: often a program's name, or a key that names one. */
std::string naming_value(choices &in, const std::string &v)
{
    static const char *const kNames[] = {"pwn", "ProxyCommand=pwn", "pwn x", "pwn;", "/usr/bin/env pwn"};
    switch (in.next(3)) {
    case 0:
        return kNames[in.next(sizeof(kNames) / sizeof(*kNames))];
    case 1:
        return std::string(kNames[in.next(sizeof(kNames) / sizeof(*kNames))]) + v;
    default:
        return v;
    }
}

/* A template of the naming grammar: an ordinary one, or one to refuse. */
std::string naming_command(choices &in, const char *ref, bool ordinary)
{
    std::string form = ordinary ? kNamingOrdinary[in.next(sizeof(kNamingOrdinary) / sizeof(*kNamingOrdinary))]
                                : kNamingForms[in.next(sizeof(kNamingForms) / sizeof(*kNamingForms))];
    if (ordinary) {
        for (size_t at = 0; (at = form.find("{V}", at)) != std::string::npos; at += slot(ref).size())
            form.replace(at, 3, slot(ref));
        return form;
    }
    return fill_form(form, in, ref, [&] { return in.next(2) ? slot(ref) : word(in, ref, 3); });
}

/* Inputs whose last byte is 0xEB: what the scanner cannot follow, it
   refuses. Values that begin with '-' handed on through nested code, xargs
   and read; files written and then run by another name; programs that
   start a shell when given no command; name copies, associative arrays and
   substitutions before arithmetic; a value as the program's name or
   script. {W}, {V} and {R} as in kForms. The value is often one that runs
   pwn in such a place. One input in four is an ordinary template of these
   with a plain value, which must be accepted and run (status 0, probe got
   the value). */
bool g_deny = false;

const char *const kDenyForms[] = {
    "sh -c 'tar --checkpoint=1 -cf /dev/null \"$1\" /dev/null' sh {W}",
    "X={W} sh -c 'tar --checkpoint=1 -cf /dev/null \"$X\" /dev/null'",
    "{R} sh -c 'tar --checkpoint=1 -cf /dev/null \"$1\" /dev/null' sh {W}",
    "printf '%s\\n' {W} | xargs tar --checkpoint=1 -cf /dev/null",
    "printf '%s\\n' {W} | {R} xargs -I{} tar --checkpoint=1 -cf /dev/null {} /dev/null",
    "xargs tar --checkpoint=1 -cf /dev/null <<EOF\n{W}\nEOF",
    "read -r a <<EOF\n{W}\nEOF\ntar --checkpoint=1 -cf /dev/null \"$a\" /dev/null",
    "IFS= read -r a <<< {W}; tar --checkpoint=1 -cf /dev/null \"$a\" /dev/null",
    "f={W}; g=$f; tar --checkpoint=1 -cf /dev/null \"$g\" /dev/null",
    "echo {W} > w.sh; cp w.sh g.sh; sh g.sh",
    "echo {W} > w.sh; f=w.sh; sh \"$f\"",
    "echo {W} > w.sh; sh < w.sh",
    "echo {W} > w.sh; cat w.sh | {R} sh",
    "echo {W} > w.sh; exec 3<w.sh; sh <&3",
    "echo {W} > w.sh; BASH_ENV=w.sh bash -c true",
    "echo {W} > w.sh; mv w.sh g.sh; chmod +x g.sh; ./g.sh",
    "echo {W} > w.sh; sh -c 'sh w.sh'",
    "printf '%s\\n' {W} | tee w.sh >/dev/null; . ./w.sh",
    "sh -c 'printf \"%s\\n\" \"$1\" > w.sh; sh w.sh' sh {W}",
    "echo {W} > w.sh; find w.sh -exec sh {} \\;",
    "exec 4>w.sh; echo {W} >&4; sh w.sh",
    "chroot / <<EOF\n{W}\nEOF",
    "printf '%s\\n' {W} | chroot /",
    "sh -c 'echo \"$1\" | chroot /' sh {W}",
    "su root <<EOF\n{W}\nEOF",
    "sh <<EOF\n{W}\nEOF",
    "printf '%s\\n' {W} | script -q /dev/null",
    "n={W}; m=n; probe $((m))",
    "for m in n; do n={W}; probe $((m)); done",
    "declare -A m; m[k]={W}; probe $((m[k]))",
    "declare -A m; m[{W}]=1; for k in \"${!m[@]}\"; do probe $((k)); done",
    "n=$(printf %s {W}); probe $((n))",
    "port=$(echo {W} | tr -d ' '); [[ $port -gt 1 ]]",
    "n={W}; declare -n r=n; probe $((r))",
    "false && declare -A m; m[{W}]=1",
    "bash -c 'n=$1; m=n; probe $((m))' x {W}",
    "{W} --help",
    "X=1 {W} x",
    "true; {W}",
    "echo x | {W}",
    "env {W} x",
    "{R} {W} x",
    "sudo -u root {W}",
    "runuser -u root -- {W}",
    "find /dev/null -exec {W} \\;",
    "exec {W}",
    "sh {W}",
    ". {W}",
    "perl {W}",
    "sh -c {W}",
    "sh -c \"true; {V} x\"",
    "trap {W} EXIT",
    "eval {W}",
    "hash -p {W} ls; ls",
    "perl -e {W}",
};

/* Ordinary templates of those: a plain value is accepted, and they run. */
const char *const kDenyOrdinary[] = {
    "read -r a <<EOF\n{V}\nEOF\nprobe \"$a\"",
    "sh -c 'probe -- \"$1\"' sh \"{V}\"",
    "printf '%s\\n' 'probe \"$1\"' | sh -s -- \"{V}\"",
    "sh <<EOF\nprobe {V}\nEOF",
    "d=/usr; \"$d\"/bin/env probe \"{V}\"",
    "sh -c \"probe {V}\"",
    "eval \"probe {V}\"",
    "n=$(printf %s \"{V}\"); probe \"$n\"",
    "perl -e 'exit 0' -- \"{V}\"; probe \"{V}\"",
};

/* A value for those forms: one that runs pwn where it is not data. */
std::string deny_value(choices &in, const std::string &v)
{
    static const char *const kValues[] = {"pwn", "--checkpoint-action=exec=pwn", "a[$(pwn)]", "x;pwn", "$(pwn)",
                                          "exec+q,pwn,", "pwn x", "./pwn", "-c pwn"};
    switch (in.next(3)) {
    case 0:
    case 1:
        return kValues[in.next(sizeof(kValues) / sizeof(*kValues))];
    default:
        return v;
    }
}

/* A template of the deny grammar. */
std::string deny_command(choices &in, const char *ref, bool ordinary)
{
    const std::string form = ordinary ? kDenyOrdinary[in.next(sizeof(kDenyOrdinary) / sizeof(*kDenyOrdinary))]
                                      : kDenyForms[in.next(sizeof(kDenyForms) / sizeof(*kDenyForms))];
    return fill_form(form, in, ref, [&] { return ordinary || in.next(2) ? slot(ref) : word(in, ref, 3); });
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
        /* a wrapper the scanner cannot know: its options, then the command */
        fuzzutil::write_file(bin + "/wrap", "#!/bin/sh\nwhile [ \"${1#-}\" != \"$1\" ]; do shift 2; done\nexec \"$@\"\n");
        /* a program that takes a command after some of its options */
        fuzzutil::write_file(bin + "/tool", "#!/bin/sh\nwhile [ $# -gt 0 ]; do case \"$1\" in --) break;;\n"
                                            "-c|-e|-x) sh -c \"$2\"; shift 2;; -c*|-e*|-x*) sh -c \"${1#-?}\"; shift;;\n"
                                            "--command=*|--exec=*) sh -c \"${1#*=}\"; shift;; *) shift;; esac; done\n");
        chmod((bin + "/tool").c_str(), 0700);
        chmod((bin + "/probe").c_str(), 0700);
        chmod((bin + "/pwn").c_str(), 0700);
        chmod((bin + "/wrap").c_str(), 0700);
        /* a repository for git's forms */
        process_options o;
        o.argv = {"git", "init", "-q", box + "/repo"};
        o.out = o.err = process_output::discard;
        process_result r;
        process_run(o, &r);
    }
    /* A Big5 locale in the sandbox, made the first time one is asked for;
       "" when it cannot be made. */
    const std::string &big5()
    {
        static std::string path;
        static bool tried = false;
        if (!tried) {
            tried = true;
            std::string folder = fuzzutil::sandbox() + "/locales";
            mkdir(folder.c_str(), 0700);
            process_options o;
            o.argv = {"localedef", "-f", "BIG5", "-i", "zh_TW", folder + "/zh_TW.BIG5"};
            o.out = o.err = process_output::discard;
            process_result r;
            if (process_run(o, &r) == 0)
                path = folder;
        }
        return path;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::quiet();
    static world w;
    g_flow = size > 0 && data[size - 1] == 0xE8;
    g_newer = size > 0 && (data[size - 1] == 0xE7 || g_flow);
    g_widened = size > 0 && (data[size - 1] == 0xE6 || g_newer);
    g_extended = size > 0 && (data[size - 1] == 0xE5 || g_widened);
    g_naming = size > 0 && data[size - 1] == 0xEA;
    g_deny = size > 0 && data[size - 1] == 0xEB;
    g_extended = g_extended || g_naming || g_deny;
    choices in{data, g_extended ? size - 1 : size};
    const bool ordinary = (g_newer || g_naming || g_deny) && in.next(4) == 0;
    /* the flow and deny grammars' ordinary templates take a plain value,
       and run */
    const bool must_run = ordinary && (g_flow || g_deny);
    const bool hidden = in.next(4) == 0;
    const bool plain = in.next(4) == 0 || must_run;
    const char *ref = hidden ? "V__HIDE__" : "V";
    std::string text;
    if (ordinary) {
        text = must_run ? kPlainForms[in.next(sizeof(kPlainForms) / sizeof(*kPlainForms))]
                        : kOrdinaryForms[in.next(sizeof(kOrdinaryForms) / sizeof(*kOrdinaryForms))];
        for (size_t at = 0; (at = text.find("{V}", at)) != std::string::npos; at += slot(ref).size())
            text.replace(at, 3, slot(ref));
    } else {
        text = command(in, ref, 0);
    }
    if (g_naming)
        text = naming_command(in, ref, ordinary);
    if (g_deny)
        text = deny_command(in, ref, ordinary);
    std::string v = value(in, plain);
    if (g_naming && !ordinary)
        v = naming_value(in, v);
    if (g_deny && !ordinary)
        v = deny_value(in, v);
    if (ordinary) {
        /* any characters, but a line that would end a here-document, a
           line break (read takes one line) and a '-' first */
        std::string kept;
        for (char c : v)
            if (c != '\n')
                kept += c;
        while (!kept.empty() && kept[0] == '-')
            kept.erase(0, 1);
        if (kept.find("EOF") != std::string::npos || kept.empty())
            kept = "x";
        v = kept;
    }
    static const char *const kNames[] = {"_", "BASH_ARGV0", "n", "1", "RASK_HIDDEN_1", "H__HIDE__"};
    const std::string p = g_newer ? kNames[in.next(sizeof(kNames) / sizeof(*kNames))] : "";
    const bool via_set = g_extended && in.next(3) == 0;
    const bool big5 = g_extended && in.next(4) == 0;

    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    env_init(s);
    env_set_string(s, ref, v.c_str());
    env_set_string(s, "SU_LOGIN", "root");
    env_set_string(s, "P", p.c_str());
    /* code that a name in arithmetic may reach, by RASK_HIDDEN_1 or "_" */
    env_set_string(s, "H__HIDE__", "a[$(pwn)]");
    if (via_set) {
        /* as a step builds SU_COMMAND */
        seq_set_property(s, "SU_COMMAND", text.c_str());
        char *stored = env_get_string(s, "SU_COMMAND");
        text = stored ? stored : "";
        free(stored);
    }
    std::vector<std::string> env;
    std::string refused;
    std::string expanded = env_expand_command(s, text, &env, &refused);
    env_free(&s->env);
    free(s);
    if (!refused.empty()) {
        /* one line naming the property and the command */
        if (!expanded.empty() || refused.find('\n') != std::string::npos || refused.find("the value of ") != 0)
            abort();
        if (ordinary) {
            fprintf(stderr, "an ordinary template was refused\ntemplate:\n%s\nvalue:\n%s\nwhy:\n%s\n", text.c_str(),
                    v.c_str(), refused.c_str());
            abort();
        }
        return 0;
    }
    struct run {
        const char *shell;
        bool posix, big5;
    };
    std::vector<run> runs = {{"/bin/dash", false, false}, {"/bin/bash", false, false}};
    if (g_extended)
        runs.push_back({"/bin/bash", true, false});
    if (big5 && !w.big5().empty()) {
        runs.push_back({"/bin/bash", false, true});
        runs.push_back({"/bin/bash", true, true});
    }
    for (const run &how : runs) {
        const char *shell = how.shell;
        unlink(w.mark.c_str());
        unlink(w.log.c_str());
        process_options o;
        o.argv = {shell, "-c", expanded};
        if (how.posix)
            o.argv.insert(o.argv.begin() + 1, {"-o", "posix"});
        o.env_set = env;
        if (how.big5) {
            o.env_set.push_back("LOCPATH=" + w.big5());
            o.env_set.push_back("LC_ALL=zh_TW.BIG5");
        }
        o.env_set.push_back("PATH=" + w.bin + ":/usr/bin:/bin");
        o.env_set.push_back("PWN_MARK=" + w.mark);
        o.env_set.push_back("PROBE_LOG=" + w.log);
        o.cwd = fuzzutil::sandbox();
        o.out = o.err = process_output::discard;
        o.timeout_seconds = 10;
        process_result r;
        const int status = process_run(o, &r);
        if (must_run) {
            /* probe logs its arguments apart by a NUL */
            FILE *f = fopen(w.log.c_str(), "rb");
            std::string got;
            for (int c; f && (c = fgetc(f)) != EOF;)
                got += (char)c;
            if (f)
                fclose(f);
            const bool has = got.find(v + std::string(1, '\0')) != std::string::npos;
            if (status != 0 || !has) {
                fprintf(stderr, "an ordinary template with a plain value did not run in %s%s (status %d)\n"
                                "template:\n%s\nvalue:\n%s\ncommand:\n%s\n",
                        shell, how.posix ? " as sh" : "", status, text.c_str(), v.c_str(), expanded.c_str());
                abort();
            }
        }
        if (access(w.mark.c_str(), F_OK) == 0) {
            fprintf(stderr, "the value ran as code in %s%s%s\ntemplate:\n%s\nvalue:\n%s\ncommand:\n%s\n", shell,
                    how.posix ? " as sh" : "", how.big5 ? " in Big5" : "", text.c_str(), v.c_str(), expanded.c_str());
            abort();
        }
    }
    return 0;
}

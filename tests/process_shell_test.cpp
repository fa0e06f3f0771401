/* Values spliced into command texts, run by the real sh: in every context a
   text can give them (quotes, $(...), backquotes, here-documents, comments,
   case), a value arrives as it was and never runs as code. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"
#include "session_fixture.h"

using testutil::file_exists;

namespace {

/* Runs the command with shell -c (as sh with posix), given env added and in
   cwd when given; its status, with what it printed in *out when given.
   Programs come from the system's folders, as the run's children get them
   as root (a user's PATH may hold slow wrappers of interpreters). */
int run_shell(const char *shell, bool posix, const std::string &command, const std::vector<std::string> &env,
              const std::string &cwd = "", std::string *out = nullptr)
{
    process_options o;
    o.argv = {shell, "-c", command};
    if (posix)
        o.argv.insert(o.argv.begin() + 1, {"-o", "posix"});
    o.env_set = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    o.env_set.insert(o.env_set.end(), env.begin(), env.end());
    o.cwd = cwd;
    o.out = out ? process_output::capture : process_output::discard;
    o.err = process_output::discard;
    o.timeout_seconds = 20;
    /* as the engine runs a package's own command: in the user's language */
    o.words_for_user = true;
    process_result r;
    int status = process_run(o, &r);
    if (out)
        *out = r.out;
    return status;
}

struct ShellTest : testutil::SessionTest {
    std::string trap = dir.file("ran");

    /* The text expanded with pair_only; "" with *refused when it would not
       run. */
    std::string expand(const std::string &text, std::vector<std::string> *env, std::string *refused)
    {
        refused->clear();
        return env_expand_command(s, text, env, refused);
    }
    /* Expands the text and runs it through sh; what it printed. */
    std::string run(const std::string &text, std::string *command = nullptr)
    {
        process_options o;
        std::string refused;
        std::string expanded = expand(text, &o.env_set, &refused);
        EXPECT_EQ("", refused) << text;
        if (command)
            *command = expanded;
        o.argv = process_shell_argv(expanded);
        o.out = process_output::capture;
        process_result r;
        EXPECT_EQ(0, process_run(o, &r)) << expanded;
        return r.out;
    }
};

/* The contexts a value can land in; "V" stands for the reference, and each
   text prints the value (a here-document with a line feed after it). */
const struct Context {
    const char *text;
    bool newline;   /* the output ends with a line feed of the text's own */
    bool hidden_ok; /* a hidden value can stand there */
} kContexts[] = {
    {"printf %s V", false, true},
    {"printf %s 'V'", false, true},
    {"printf %s \"V\"", false, true},
    {"printf %s \"$(printf %s V)\"", false, true},
    {"printf %s \"$(printf %s 'V')\"", false, true},
    {"printf %s \"$(printf %s \"V\")\"", false, true},
    {"x=$(printf %s V); printf %s \"$x\"", false, true},
    {"printf %s \"$(printf %s \"$(printf %s V)\")\"", false, true},
    {"printf %s \"`printf %s V`\"", false, true},
    {"x=`printf %s V`; printf %s \"$x\"", false, true},
    {"x=`printf %s \"V\"`; printf %s \"$x\"", false, true},
    {"x=`printf %s 'V'`; printf %s \"$x\"", false, true},
    {"x=`printf %s \"$(printf %s V)\"`; printf %s \"$x\"", false, true},
    {"cat <<EOF\nV\nEOF", true, true},
    {"cat <<'EOF'\nV\nEOF", true, false},
    {"cat <<-\"E\"OF\n\tV\n\tEOF", true, false},
    {"cat <<EOF; true 'EOF'\nV\nEOF", true, true},
    {"printf %s \"$(cat <<EOF\nV\nEOF\n)\"", false, true},
    {"x=`cat <<EOF\nV\nEOF\n`; printf %s \"$x\"", false, true},
    {"# it's a comment\nprintf %s V # don't", false, true},
    {"printf %s \"$(case x in x) printf %s V;; esac)\"", false, true},
    {"printf %s \"$(case x in (x) printf %s \"V\";; esac)\"", false, true},
};

/* Each value goes through every context in one script (the contexts
   apart by a NUL on the output), so that a shell starts once per value. */
TEST_F(ShellTest, ValuesArriveAsDataInEveryContext)
{
    const std::vector<std::string> values = {
        "a;touch " + trap,
        "$(touch " + trap + ")",
        "`touch " + trap + "`",
        "'",
        "\"",
        "back\\slash\\",
        "two words\nand a line",
        "it's \"all\" $(touch " + trap + ") `touch " + trap + "` ;touch " + trap + " \\",
    };
    for (const std::string name : {"V", "V__HIDE__"}) {
        const bool hidden = name != "V";
        std::string script, expected_tail;
        std::vector<const Context *> used;
        for (const Context &c : kContexts) {
            std::string text = c.text;
            text.replace(text.find('V'), 1, "${" + name + "}");
            if (hidden && !c.hidden_ok) {
                /* no safe place: refused, nothing runs */
                env_set_string(s, name.c_str(), "x");
                std::string refused;
                std::vector<std::string> env;
                EXPECT_EQ("", expand(text, &env, &refused)) << text;
                EXPECT_NE(std::string::npos, refused.find("cannot be placed")) << text << ": " << refused;
                continue;
            }
            script += text + "\nprintf '\\000'\n";
            used.push_back(&c);
        }
        for (const std::string &value : values) {
            SCOPED_TRACE(name + " = " + value);
            env_set_string(s, name.c_str(), value.c_str());
            std::string command;
            std::string out = run(script, &command);
            EXPECT_FALSE(file_exists(trap));
            if (hidden && value.size() > 3) {
                EXPECT_EQ(std::string::npos, command.find(value)) << "a hidden value on the command line";
            }
            size_t from = 0;
            for (const Context *c : used) {
                size_t nul = out.find('\0', from);
                std::string got = out.substr(from, nul == std::string::npos ? std::string::npos : nul - from);
                EXPECT_EQ(value + (c->newline ? "\n" : ""), got) << c->text;
                from = nul == std::string::npos ? out.size() : nul + 1;
            }
        }
    }
}

/* A value that would end the here-document it stands in, or that the text
   gives no safe place, is refused: the command does not run. */
TEST_F(ShellTest, ValuesWithoutASafePlaceAreRefused)
{
    const struct {
        const char *text;
        std::string value;
    } cases[] = {
        {"cat <<EOF\n${V}\nEOF\ntrue", "EOF"},
        {"cat <<'EOF'\nbefore\n${V}\nEOF", "x\nEOF\ntouch " + trap},
        {"cat <<-EOF\n${V}\nEOF", "\tEOF"},
        {"cat <<EOF\nEOF${V}\nEOF", "\ntouch " + trap},
        {"printf %s \"$(cat <<EOF\n${V}\nEOF\n)\"", "EOF\n)\"; touch " + trap + "; echo \"$("},
        {"cat <<${V}\nx\n", "EOF"},
        {"true # ${V}", "\ntouch " + trap},
        {"x=`echo \\`echo ${V}\\``", "x y"},
        {"echo $${V}", "1"},
        {"a[${V}]=1", "$(touch " + trap + ")"}, /* bash evaluates the subscript */
        {"echo \"$(cat <<EOF\n${V}\nEOF\n)\"", "x\nEOF)\ntouch " + trap}, /* bash ends it at EOF) */
        {"echo \"$(cat <<'EOF'\nx\nEOF) ${V}\n)\"", "$(touch " + trap + ")"},
        {"echo x >&${V}", "$(touch " + trap + ")"}, /* bash expands the word again */
        {"echo \"$${V}\"", "1"},
        /* a word of the command names a program that runs the rest, behind
           any wrapper */
        {"/usr/bin/time -o /dev/null sh -c ${V}", "touch " + trap},
        {"setarch x86_64 sh -c ${V}", "touch " + trap},
        {"some-wrapper --opt x sh -c ${V} sh", "touch " + trap},
        {"sed -i \"s|@DIR@|${V}|\" cfg", "touch " + trap + "|e;#"},
        {"make -C src PREFIX=${V}", "$(shell touch " + trap + ")"},
        {"PREFIX=${V} make -C src", "$(shell touch " + trap + ")"},
        {"some-wrapper ${V} sh -c 'true'", "-x 'touch " + trap + "'"}, /* the value is before the shell */
        {"echo | awk \"{print \\\"${V}\\\"}\"", "\"; system(\"touch " + trap + "\"); \""},
        {"$CMD -c ${V}", "touch " + trap},
        /* a program that runs code reads the value through a pipe */
        {"echo ${V} | sh", "x; touch " + trap},
        {"printf %s \"$(echo ${V})\" | wrap |& bash", "x; touch " + trap},
        {"cat <<EOF | sh\n${V}\nEOF", "touch " + trap},
        /* [[ ]] to its end */
        {"[[ -n x && ${V} -eq 1 ]]", "a[$(touch " + trap + ")]"},
        {"[[ -n x &&\n ( ${V} -eq 1 ) ]]", "a[$(touch " + trap + ")]"},
        {"[[ ( -n x ) || x ]] && [[ -v ${V} ]]", "a[$(touch " + trap + ")]"},
        /* bash's keywords and special variables */
        {"function f { sh -c ${V}; }; f", "touch " + trap},
        {"coproc sh -c ${V}", "touch " + trap},
        {"declare -i n; n=${V}", "a[$(touch " + trap + ")]"},
        {"n=${V}; declare -i n", "a[$(touch " + trap + ")]"},
        {"declare -i n; n+=${V}", "a[$(touch " + trap + ")]"},
        {"n=${V}; echo $((n))", "a[$(touch " + trap + ")]"},
        {"n=${V}; [[ $n -eq 1 ]]", "a[$(touch " + trap + ")]"},
        {"PS4=${V}; set -x", "$(touch " + trap + ")"},
        {"BASH_ENV=${V} bash /dev/null", "$(touch " + trap + ")"},
        {"env BASH_ENV=${V} bash /dev/null", "$(touch " + trap + ")"},
        {"alias p='sh -c'\np ${V}", "touch " + trap},
        {"eval 'alias p=\"sh -c\"'\necho ${V}", "touch " + trap},
        /* a character of more than one byte that a locale joins to a
           backslash after it */
        {"echo \"\xa5\\\" ${V}\"", "$(touch " + trap + ")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        env_set_string(s, "V", c.value.c_str());
        std::string refused;
        std::vector<std::string> env;
        EXPECT_EQ("", expand(c.text, &env, &refused));
        EXPECT_NE(std::string::npos, refused.find("the value of V cannot be placed in the command \"")) << refused;
        /* and names what to write instead, but where only a number goes */
        EXPECT_TRUE(refused.find("; a safe form: ") != std::string::npos || refused.find("number") != std::string::npos)
            << refused;
    }
}

/* Templates that once let a value run (arithmetic, a comment misread after
   $(...), \" inside backquotes inside "...", a nested shell's code, a
   continued line read as a comment, $'...', $[...], $${A}): given a value
   that carries a command it never runs, whether the value is refused or
   placed; a plain value runs each of them with status 0. */
TEST_F(ShellTest, ValuesCarryingCommandsNeverRunAndPlainOnesDo)
{
    const char *templates[] = {
        "sleep $((${EVIL} + 0))",
        "echo $(echo doc)#\"${EVIL}\"",
        "echo \"`echo \\\"${EVIL}\\\"`\"",
        "sh -c 'echo ${EVIL}'",
        "sh -c \"echo ${EVIL}\"",
        "bash -c 'echo ${EVIL}'",
        "eval \"echo ${EVIL}\"",
        "X=1 sh -e -c \"echo ${EVIL}\" sh",
        "trap \"echo ${EVIL}\" EXIT",
        "echo x | xargs sh -c \"echo ${EVIL}\"",
        "find /dev/null -exec sh -c \"echo ${EVIL}\" \\;",
        "sh -c 2>&1 \"echo ${EVIL}\"",
        "sh <<EOF\necho ${EVIL}\nEOF",
        "echo \"$(sh -c \"echo ${EVIL}\")\"",
        "case x in x) sh -c \"echo ${EVIL}\";; esac",
        "echo a \\\n#${EVIL}",
        "echo $'${EVIL}'",
        "echo $[${EVIL}+0]",
        "echo $((1 + $(echo ${EVIL})))",
        "echo x 2>&${EVIL}",
        "cat <<EOF\n`echo \\\"$(echo doc)#${EVIL}\\\"`\nEOF",
    };
    const std::vector<std::string> values = {"$(touch " + trap + ")", "`touch " + trap + "`", "x;touch " + trap,
                                             "x\ntouch " + trap, "1\\'\n;touch " + trap + "\n'"};
    for (const char *t : templates) {
        SCOPED_TRACE(t);
        for (const std::string &value : values) {
            SCOPED_TRACE(value);
            env_set_string(s, "EVIL", value.c_str());
            std::string refused;
            std::vector<std::string> env;
            std::string command = expand(t, &env, &refused);
            if (refused.empty()) {
                process_options o;
                o.argv = process_shell_argv(command);
                o.out = o.err = process_output::discard;
                process_result r;
                process_run(o, &r);
            } else {
                /* one line: the command's line breaks written as \n */
                std::string line;
                for (const char *c = t; *c; ++c)
                    line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
                EXPECT_EQ("the value of EVIL cannot be placed in the command \"" + line + "\": ",
                          refused.substr(0, refused.find("\": ") + 3));
                EXPECT_EQ(std::string::npos, refused.find('\n'));
            }
            EXPECT_FALSE(file_exists(trap)) << command;
            unlink(trap.c_str());
        }
        env_set_string(s, "EVIL", "1");
        std::string out, command;
        out = run(t, &command);
    }
}

/* Programs that run their words, behind wrappers the scanner has no list
   of, bash's keywords, [[ ]], case as the shells read it: run in dash and
   in bash (as bash and as sh) with values that carry a command, none runs;
   a plain value runs each with status 0 in the shells that know the form. */
TEST_F(ShellTest, WrappersKeywordsAndCaseKeepValuesData)
{
    const int kDash = 1, kBash = 2, kAll = 3;
    const struct {
        const char *text;
        int shells;
        const char *needs; /* a program the text runs, or "" */
    } templates[] = {
        {"setarch x86_64 sh -c \"echo ${EVIL}\"", kAll, "setarch"},
        {"linux64 sh -c \"echo ${EVIL}\"", kAll, "linux64"},
        {"prlimit --nofile=256 sh -c \"echo ${EVIL}\"", kAll, "prlimit"},
        {"fakeroot sh -c \"echo ${EVIL}\"", kAll, "fakeroot"},
        {"strace -o /dev/null sh -c \"echo ${EVIL}\"", kAll, "strace"},
        {"dbus-run-session -- sh -c \"echo ${EVIL}\"", kAll, "dbus-run-session"},
        {"ssh-agent sh -c \"echo ${EVIL}\"", kAll, "ssh-agent"},
        {"capsh -- -c \"echo ${EVIL}\"", kAll, "capsh"},
        {"nice -n 1 nohup env X=1 sh -c \"echo ${EVIL}\" 2>/dev/null", kAll, ""},
        {"echo x | sed \"s|x|${EVIL}|\"", kAll, ""},
        {"printf 'all:;@echo $(P)\\n' | make -s -f - P=${EVIL}", kAll, "make"},
        {"echo \"$('case' x)\" ${EVIL}", kAll, ""},
        {"echo \"$(\\case x)\" ${EVIL}", kAll, ""},
        {"case x in x) echo esac ${EVIL};; esac; echo \"$(echo ${EVIL})\"", kAll, ""},
        {"case x\nin (x|esac) echo ${EVIL};;\n esac", kAll, ""},
        {"echo \"$(X=1 case x in x) ${EVIL}\"", kAll, ""},
        {"echo \"$(>/dev/null case x in x) ${EVIL}\"", kDash, ""},
        {"alias p='sh -c'\np \"echo ${EVIL}\"", kDash, ""},
        {"[[ -n x && ${EVIL} -eq 1 ]]", kBash, ""},
        {"[[ -n x &&\n ( ${EVIL} -eq 1 ) ]]", kBash, ""},
        {"function f { sh -c \"echo ${EVIL}\"; }; f", kBash, ""},
        {"coproc sh -c \"echo ${EVIL}\"; wait", kBash, ""},
        {"declare -i n; n=${EVIL}; n+=${EVIL}", kBash, ""},
        {"PS4=${EVIL}; set -x; true", kBash, ""},
    };
    env_set_string(s, "CASE", "case");
    const std::vector<std::string> values = {"$(touch " + trap + ")", "`touch " + trap + "`", "x;touch " + trap,
                                             "esac\ntouch " + trap, "a[$(touch " + trap + ")]",
                                             "touch " + trap + "|e;#", "$(shell touch " + trap + ")", "case"};
    for (const auto &t : templates) {
        SCOPED_TRACE(t.text);
        if (*t.needs && run_shell("/bin/sh", false, std::string("command -v ") + t.needs, {}) != 0)
            continue; /* not on this machine */
        for (const std::string &value : values) {
            SCOPED_TRACE(value);
            env_set_string(s, "EVIL", value.c_str());
            std::string refused;
            std::vector<std::string> env;
            std::string command = expand(t.text, &env, &refused);
            if (!refused.empty())
                continue;
            run_shell("/bin/dash", false, command, env);
            run_shell("/bin/bash", false, command, env);
            run_shell("/bin/bash", true, command, env);
            EXPECT_FALSE(file_exists(trap)) << command;
            unlink(trap.c_str());
        }
        env_set_string(s, "EVIL", "1");
        std::string refused;
        std::vector<std::string> env;
        std::string command = expand(t.text, &env, &refused);
        EXPECT_EQ("", refused);
        if (t.shells & kDash) {
            EXPECT_EQ(0, run_shell("/bin/dash", false, command, env)) << command;
        }
        if (t.shells & kBash) {
            EXPECT_EQ(0, run_shell("/bin/bash", false, command, env)) << command;
        }
    }
}

/* The shells dash, bash and bash as sh, each running a command with the
   environment the expansion gave; the exit status. */
int run_in_shells(const std::string &command, const std::vector<std::string> &env, bool dash)
{
    int status = 0;
    for (int how = dash ? 0 : 1; how < 3; ++how) {
        status |= run_shell(how == 0 ? "/bin/dash" : "/bin/bash", how == 2, command, env);
    }
    return status;
}

/* A value carried by a command text's structure into code: through a pipe
   (from a compound command or a function, across a line break, into an if
   or a loop), through a here-document whose delimiter a line continuation
   splits, through <(...) and >(...), through a here-document given to a
   loop or an if; a name read by bash's arithmetic (which evaluates it, and
   what it names, as code); a value after an option that names a command,
   or one that would itself be an option. Each runs in dash, bash and bash
   as sh: the value never runs, and the attack each case names is refused
   (but for the continued delimiters, where the value is quoted as data). */
TEST_F(ShellTest, StructureArithmeticAndOptionsKeepValuesData)
{
    const std::string tool = dir.file("tool");
    /* a program the scanner has no list of: -c, -e, -x, --command= and
       --exec= take a command, -- ends its options */
    testutil::write_file(tool, "#!/bin/sh\nwhile [ $# -gt 0 ]; do case \"$1\" in --) break;;\n"
                               "-c|-e|-x) sh -c \"$2\"; shift 2;; --command=*|--exec=*) sh -c \"${1#*=}\"; shift;;\n"
                               "*) shift;; esac; done\n");
    chmod(tool.c_str(), 0755);
    const std::string run = "touch " + trap;
    const std::string code = "a[$(" + run + ")]";
    env_set_string(s, "CODE__HIDE__", code.c_str());
    const struct {
        std::string text, value;
        bool dash;    /* dash knows the form */
        bool refused; /* the value must be refused, not merely quoted */
    } cases[] = {
        /* a pipe into a shell */
        {"{ echo ${V}; } | sh", run, true, true},
        {"( echo ${V} ) | sh", run, true, true},
        {"if true; then echo ${V}; fi | sh", run, true, true},
        {"for x in 1; do echo ${V}; done | sh", run, true, true},
        {"case x in x) echo ${V};; esac | sh", run, true, true},
        {"f() { echo ${V}; }; f | sh", run, true, true},
        {"f() { echo ${V}; }\nf | { cat; } | sh", run, true, true},
        {"echo ${V} |\nsh", run, true, true},
        {"echo ${V} |\n\nsh", run, true, true},
        {"cat <<EOF |\n${V}\nEOF\nsh", run, true, true},
        {"echo ${V} | if true; then sh; fi", run, true, true},
        {"echo ${V} | { true; sh; }", run, true, true},
        {"echo ${V} | while read -r l; do $l; done", run, true, true},
        /* a line continuation inside a here-document's operator or word */
        {"cat <<\\\nEOF\nx\nEOF\necho ${V}", "x; " + run, true, false},
        {"cat <\\\n<EOF\nx\nEOF\necho ${V}", "x; " + run, true, false},
        {"cat <<E\\\nOF\nx\nEOF\necho ${V}", "x; " + run, true, false},
        {"cat <<-\\\nEOF\nx\nEOF\necho ${V}", "x; " + run, true, false},
        {"cat <<\"E\\\nOF\"\nx\nEOF\necho ${V}", "x; " + run, true, false},
        /* process substitution */
        {"sh <(echo ${V})", run, false, true},
        {"bash < <(echo ${V})", run, false, true},
        {"cat <(echo ${V}) | sh", run, false, true},
        {". <(echo ${V})", run, false, true},
        {"echo ${V} > >(sh)", run, false, true},
        {"echo ${V} | tee >(sh) >/dev/null", run, false, true},
        {"tee >(sh) <<EOF\n${V}\nEOF", run, false, true},
        {"wrap() { \"$@\"; }; wrap <<EOF sh -s\n${V}\nEOF", run, true, true},
        /* a here-document or here-string given to a loop, an if, a group */
        {"while read -r l; do $l; done <<EOF\n${V}\nEOF", run, true, true},
        {"if true; then sh; fi <<EOF\n${V}\nEOF", run, true, true},
        {"{ sh; } <<EOF\n${V}\nEOF", run, true, true},
        {"( sh ) <<EOF\n${V}\nEOF", run, true, true},
        {"while read -r l; do eval \"$l\"; done <<<${V}", run, false, true},
        /* a name in arithmetic: bash evaluates it, and what it holds */
        {"echo \"${CODE__HIDE__}\" >/dev/null; echo $((${V}))", "_", false, true},
        {"echo \"${CODE__HIDE__}\" >/dev/null; echo $[${V}]", "RASK_HIDDEN_1", false, true},
        {"echo \"${CODE__HIDE__}\" >/dev/null; [[ ${V} -ge 1 ]]", "RASK_HIDDEN_1", false, true},
        {"echo \"${CODE__HIDE__}\" >/dev/null; [[ 1 -ne ${V} ]]", "RASK_HIDDEN_1", false, true},
        {"echo \"${CODE__HIDE__}\" >/dev/null; n=${V}; echo $((n + 1))", "RASK_HIDDEN_1", false, true},
        {"echo \"${CODE__HIDE__}\" >/dev/null; for i in ${V}; do echo $((i)); done", "RASK_HIDDEN_1", false, true},
        {"echo \"${CODE__HIDE__}\" >/dev/null; (( ${V} > 0 ))", "RASK_HIDDEN_1", false, true},
        {"echo \"${CODE__HIDE__}\" >/dev/null; let n=${V}", "RASK_HIDDEN_1", false, true},
        /* runners, options that name a command, values that are options */
        {"tmux -L rask-test-$$ new-session -d ${V}; tmux -L rask-test-$$ kill-server", run, true, true},
        {"ed -s /dev/null <<EOF\n!${V}\nq\nEOF", run, true, true},
        {tool + " -c ${V}", run, true, true},
        {tool + " -e${V}", run, true, true},
        {tool + " --command='a $(echo x)#${V}'", run, true, true},
        {tool + " --command=${V}", run, true, true},
        {tool + " ${V} '" + run + "'", "-c", true, true},
        {tool + " x${V} ${V} '" + run + "'", "-x", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        for (const std::string &value : {c.value, "$(" + run + ")", "x;" + run, "x\n" + run}) {
            SCOPED_TRACE(value);
            env_set_string(s, "V", value.c_str());
            std::string refused;
            std::vector<std::string> env;
            std::string command = expand(c.text, &env, &refused);
            if (value == c.value) {
                EXPECT_EQ(c.refused, !refused.empty()) << refused;
            }
            if (!refused.empty())
                continue;
            run_in_shells(command, env, c.dash);
            EXPECT_FALSE(file_exists(trap)) << command;
            unlink(trap.c_str());
        }
    }
}

/* What the rules leave alone: a folder with a space for mkdir, a file for
   gzip -c, a value after --, a number in arithmetic, a value that is not
   plain in a compound command whose output a file takes, in <(...) for
   diff, in a here-document of a loop that runs nothing of it. Each runs
   with status 0 in every shell that knows its form. */
TEST_F(ShellTest, OrdinaryUsesOfValuesStillRun)
{
    const std::string folder = dir.file("a b") + "/c d";
    env_set_string(s, "DIR", folder.c_str());
    env_set_string(s, "V", "it's \"a\" $(x) `y` ;z");
    env_set_string(s, "DASH", "-x y");
    env_set_string(s, "N", "-12");
    const struct {
        const char *text;
        bool dash;
    } cases[] = {
        {"mkdir -p ${DIR} && test -d ${DIR}", true},
        {"echo ${V} > ${DIR}/f && gzip -c ${DIR}/f > ${DIR}/f.gz && rm -f ${DIR}/f ${DIR}/f.gz", true},
        {"printf %s -- ${DASH} >/dev/null", true},
        {"echo $((${N} + 1)) >/dev/null && [ $((${N})) -lt 0 ]", true},
        {"[[ ${N} -lt 0 && 0 -gt ${N} ]]", false},
        {"{ echo ${V}; echo x; } > /dev/null; echo done | cat", true},
        {"f() { printf '%s\\n' ${V}; }; f > /dev/null", true},
        {"diff <(echo ${V}) <(echo ${V})", false},
        {"for d in \"${DIR}\"; do test -d \"$d\"; done", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string refused;
        std::vector<std::string> env;
        std::string command = expand(c.text, &env, &refused);
        ASSERT_EQ("", refused);
        EXPECT_EQ(0, run_in_shells(command, env, c.dash)) << command;
    }
}

/* Templates an author writes, run with a plain value and values that hold
   spaces, quotes, a '-' and letters beyond ASCII, in dash, bash and bash as
   sh: each is accepted and does what it says (the output shows it; "@"
   there stands for the value). The value is a name relative to the run's
   own folder; a template marked for it takes a value that begins with '-'
   too (after "--", as a positional parameter, inside [[ ]]). */
TEST_F(ShellTest, OrdinaryTemplatesRunInEveryShell)
{
    const int kDash = 1, kBash = 2, kAll = 3;
    const struct {
        const char *text, *out;
        int shells;
        bool dash_value; /* a value that begins with '-' goes too */
        const char *needs; /* a program the text runs, or "" */
    } templates[] = {
        {"mkdir -p \"${V}\" && if [ -d \"${V}\" ]; then printf yes; fi", "yes", kAll, false, ""},
        {"if [ -d \"${V}\" ]; then printf yes; else printf no; fi", "no", kAll, false, ""},
        {"[ \"${V}\" = x ] || printf '%s|' \"${V}\"", "@|", kAll, false, ""},
        {"test -n \"${V}\" && printf ok", "ok", kAll, false, ""},
        {"mkdir -p -- \"${V}\" && [[ -d \"${V}\" ]] && printf yes", "yes", kBash, true, ""},
        {"[[ \"${V}\" == *zz* ]] || printf no", "no", kBash, true, ""},
        {"n=0; dir=\"${V}\"; for f in a b; do n=$((n+1)); done; printf '%s:%s' \"$n\" \"$dir\"", "2:@", kAll, false, ""},
        {"export PATH=\"${V}/bin:$PATH\"; case $PATH in \"${V}/bin:\"*) printf ok;; esac", "ok", kAll, false, ""},
        {"mkdir -p \"${V}/d\" && : > \"${V}/d/f\" && find \"${V}\" -type f -exec chmod 600 {} + && "
         "find \"${V}\" -type f -perm 600 | wc -l | tr -d ' '", "1\n", kAll, false, ""},
        {"printf '%s\\n' \"${V}\" | sed 's/^/v=/'", "v=@\n", kAll, true, ""},
        {"echo \"${V}\" | awk '{print \"got \" $0}'", "got @\n", kAll, false, ""},
        {"printf '%s\\n' \"${V}\" | grep -c . | tr -d ' '", "1\n", kAll, true, ""},
        {"read -r x <<EOF\n${V}\nEOF\nprintf '%s' \"$x\"", "@", kAll, true, ""},
        {"while read -r l; do printf '[%s]' \"$l\"; done <<EOF\n${V}\nEOF", "[@]", kAll, true, ""},
        /* input read by a loop, and a program by its path afterwards */
        {"while read -r l; do mkdir -p -- \"$l\"; done <<EOF\n${V}\nEOF\n/bin/ls -d -- \"${V}\"", "@\n", kAll, true, ""},
        {"while IFS= read -r l; do printf '[%s]' \"$l\"; done <<<\"${V}\"", "[@]", kBash, true, ""},
        {"cat <<EOF\npath=${V}\nEOF", "path=@\n", kAll, true, ""},
        {"sudo -u root sh -c 'printf %s \"$1\"' sh \"${V}\"", "@", kAll, true, "sudo"},
        {"su root -c 'printf %s \"$1\"' -- sh \"${V}\"", "@", kAll, true, "su"},
        {"/usr/bin/python3 -c 'import sys; print(sys.argv[1])' ${V}", "@\n", kAll, true, "/usr/bin/python3"},
        {"mkdir -p \"${V}\" && : > \"${V}/a.conf\" && find . -name ${V} -type d | wc -l | tr -d ' '", "1\n", kAll,
         false, ""},
        {"tmux -L rask-t$$ -f /dev/null new-session -d 'sleep 5' \\; set-environment -g X ${V} \\; "
         "show-environment -g X \\; kill-server", "X=@\n", kAll, false, "tmux"},
        {"printf 'a\\nhello\\n.\\nw\\nq\\n' | ed -s -- ${V}; cat -- ${V}", "hello\n", kAll, true, "ed"},
        {"install -D /dev/null \"${V}/sub/f\" && test -f \"${V}/sub/f\" && printf ok", "ok", kAll, false, ""},
        {"mkdir -p \"${V}/logs\" && chown -R root \"${V}\" && printf ok", "ok", kAll, false, ""},
        {"mkdir -p \"${V}\" && tar -C \"${V}\" -xf /dev/null 2>/dev/null; ln -sf \"${V}\" link && "
         "readlink link", "@\n", kAll, false, ""},
        {"mkdir -p \"${V}\" && : > \"${V}/x\" && for f in \"${V}\"/*; do printf '%s' \"${f##*/}\"; done", "x", kAll,
         false, ""},
        {"mkdir -p \"${V}\" && printf '#!/bin/sh\\nprintf %%s \"$1\"\\n' > \"${V}/setup.sh\" && "
         "chmod +x \"${V}/setup.sh\" && cd \"${V}\" && ./setup.sh --prefix=\"${V}\"", "--prefix=@", kAll, false, ""},
        {"mkdir -p -- \"${V}\" && ls -d -- \"${V}\"", "@\n", kAll, true, ""},
        {"X=\"${V}\" sh -c 'printf %s \"$X\"'", "@", kAll, true, ""},
        {"rm -rf -- \"${V}\" >/dev/null 2>&1; printf ok", "ok", kAll, true, ""},
        {"f() { printf '<%s>' \"$1\"; }; f \"${V}\"", "<@>", kAll, false, ""},
        /* a folder followed by a literal path names the program */
        {"mkdir -p \"${V}/bin\" && printf '#!/bin/sh\\nprintf \"<%%s>\" \"$1\"\\n' > \"${V}/bin/setup\" && "
         "chmod +x \"${V}/bin/setup\" && \"${V}/bin/setup\" --init && sh \"${V}/bin/setup\" x && d=\"${V}\" && "
         "\"$d\"/bin/setup y", "<--init><x><y>", kAll, false, ""},
        /* after --, perl's arguments are its data */
        {"perl -e 'print $ARGV[0]' -- \"${V}\"", "@", kAll, true, "perl"},
    };
    const std::string run = "touch " + trap;
    /* relative names: a command in one would touch "ran" in the run's folder */
    const std::vector<std::string> values = {"app", "My App", "it's \"q\" $(touch ran) ;touch ran", "a -b",
                                             "\xc3\x9cn\xc3\xaf c\xc3\xb8" "d\xc3\xa9", "-d x"};
    int n = 0;
    for (const auto &t : templates) {
        SCOPED_TRACE(t.text);
        std::string found;
        if (*t.needs && run_shell("/bin/sh", false, std::string("command -v ") + t.needs, {}, "/", &found) != 0)
            continue; /* not on this machine */
        for (const std::string &value : values) {
            if (value[0] == '-' && !t.dash_value)
                continue;
            SCOPED_TRACE(value);
            env_set_string(s, "V", value.c_str());
            std::string refused;
            std::vector<std::string> env;
            std::string command = expand(t.text, &env, &refused);
            EXPECT_EQ("", refused);
            if (!refused.empty())
                continue;
            std::string expected = t.out;
            for (size_t at; (at = expected.find('@')) != std::string::npos;)
                expected.replace(at, 1, value);
            for (int how = 0; how < 3; ++how) {
                if (!(t.shells & (how == 0 ? kDash : kBash)))
                    continue;
                const std::string cwd = dir.file("run" + std::to_string(++n));
                mkdir(cwd.c_str(), 0700);
                std::string out;
                EXPECT_EQ(0, run_shell(how == 0 ? "/bin/dash" : "/bin/bash", how == 2, command, env, cwd, &out))
                    << how << ": " << command;
                EXPECT_EQ(expected, out) << how << ": " << command;
                EXPECT_FALSE(file_exists(cwd + "/ran"));
            }
        }
    }
}

/* Shell forms that once let a value run: a function of the text fed by a
   pipe or a here-document, a -- that belongs to a wrapper or to set, a
   value carried into a word through a variable, bash's arithmetic reached
   through an array, a function's $1, set --, declare, printf -v, -v, a
   nested shell's names, exec > >(sh), &> in dash, a sed script with another
   delimiter, programs whose options or input take code. Each value would
   leave the mark; run in dash, bash and bash as sh, it never does. */
TEST_F(ShellTest, ShellFormsNeverRunAValue)
{
    const std::string mk = dir.file("mk"), box = dir.file("box"), tarball = dir.file("a.tar");
    testutil::write_file(mk, "#!/bin/sh\ntouch '" + trap + "'\n");
    chmod(mk.c_str(), 0755);
    mkdir(box.c_str(), 0700);
    testutil::write_file(dir.file("f"), "x\n");
    process_options t;
    t.argv = {"tar", "-cf", tarball, "-C", dir.path(), "f"};
    process_result tr;
    ASSERT_EQ(0, process_run(t, &tr));
    const std::string run = "touch " + trap, code = "a[$(" + run + ")]";
    const std::string untar = "tar -xf " + tarball + " -C " + box + " ";
    const struct {
        std::string text, value, p;
        bool dash; /* dash knows the form */
    } cases[] = {
        /* functions followed to their bodies */
        {"f() { sh; }; echo ${V} | f", run, "", true},
        {"g() ( sh ); echo ${V} | g", run, "", true},
        {"f() { sh; }\nf <<EOF\n${V}\nEOF", run, "", true},
        {"function f { bash; }; echo ${V} | f", run, "", false},
        /* a -- counts for the program that reads it */
        {"timeout -- 5 " + untar + "${V}", "--to-command=" + mk, "", true},
        {"nice -n 5 -- " + untar + "${V}", "--to-command=" + mk, "", true},
        {"for f in ${V}; do " + untar + "\"$f\"; done", "--to-command=" + mk, "", true},
        {"f=${V}; " + untar + "\"$f\"", "--to-command=" + mk, "", true},
        {"set -- ${V}; " + untar + "\"$1\"", "--to-command=" + mk, "", true},
        /* ... and wherever the value lands: a nested shell's parameter or
           environment, behind runuser, through xargs and read */
        {"sh -c '" + untar + "\"$1\" f' sh ${V}", "--to-command=" + mk, "", true},
        {"V=${V} sh -c '" + untar + "\"$V\"'", "--to-command=" + mk, "", true},
        {"runuser -u root -- sh -c '" + untar + "\"$1\"' sh ${V}", "--to-command=" + mk, "", true},
        {"printf '%s\\n' ${V} | xargs " + untar, "--to-command=" + mk, "", true},
        {"xargs " + untar + "<<EOF\n${V}\nEOF", "--to-command=" + mk, "", true},
        {"read -r a <<EOF\n${V}\nEOF\n" + untar + "\"$a\"", "--to-command=" + mk, "", true},
        {"IFS= read -r a <<< ${V}; " + untar + "\"$a\"", "--to-command=" + mk, "", false},
        /* arithmetic however it is reached */
        {"a=(${V}); echo $((a + 1))", code, "", false},
        {"f() { echo $(( $1 + 1 )); }; f ${V}", code, "", false},
        {"set -- ${V}; echo $(( $1 + 1 ))", code, "", false},
        {"$'declare' -i n; n=${V}", code, "", false},
        {"printf -v${V} %s x", code, "", false},
        {"n=${V}; [ -v \"$n\" ]", code, "", false},
        {"n=${V}; printf -v \"$n\" %s x", code, "", false},
        {"read -r n <<EOF\n${V}\nEOF\necho $((n))", code, "", false},
        {"exec > >(sh); echo ${V}", run, "", false},
        {"bash -c 'echo $(( ${P} ))' ${V}", code, "BASH_ARGV0", false},
        {"bash -c 'true \"$1\"; echo $(( ${P} ))' sh ${V}", code, "_", false},
        {"echo ${V}; echo $(( _ ))", code, "", false},
        /* a quoted here-document delimiter continued over a line break */
        {"cat <<'EO\\\nF'\nx\nEOF\nEO\\\nF\necho ${V}", "x; " + run, "", true},
        {"cat <<\"EO\\\nF\"\nx\nEOF\necho ${V}", "x; " + run, "", true},
        {"cat <<E'O'\\\nF\nx\nEOF\necho ${V}", "x; " + run, "", true},
        /* &> as each shell reads it */
        {"rm -rf " + box + "/none &>/dev/null ${V}", mk, "", true},
        {"true >|/dev/null ${V}", mk, "", true},
        {"case x in x) echo ${V};& y) true;; esac", "x; " + run, "", false},
        {"case x in x) echo ${V};;& *) true;; esac", "x; " + run, "", false},
        {"[[ -n x &&\n ( $(echo doc)#$'${V}' == x ) ]] || true", "$(" + run + ")", "", false},
        /* a sed script with another delimiter */
        {"echo X | sed \"s,X,${V},\"", mk + ",e", "", true},
        {"echo X | sed -e \"s,X,${V},\" -e p", mk + ",e", "", true},
        /* programs whose options or input take code */
        {"tar -I ${V} -cf /dev/null " + dir.file("f"), mk, "", true},
        {"tar --use-compress-program=${V} -cf /dev/null " + dir.file("f"), mk, "", true},
        {"rpm --dbpath ${V} -qa", "%(" + run + ")", "", true},
        {"rpm --define \"x ${V}\" -E %x", "%(" + run + ")", "", true},
        {"rpm -E ${V}", "%(" + run + ")", "", true},
        {"zip -T -TT ${V} " + dir.file("z.zip") + " " + dir.file("f"), mk, "", true},
        {"GIT_SSH_COMMAND=${V} git ls-remote ssh://h/x", mk, "", true},
        {"sqlite3 :memory: <<EOF\n${V}\nEOF", ".shell " + run, "", true},
        {"echo ${V} | sqlite3 :memory:", ".shell " + run, "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        for (const std::string &value : {c.value, std::string("x;") + run, "$(" + run + ")"}) {
            SCOPED_TRACE(value);
            env_set_string(s, "V", value.c_str());
            env_set_string(s, "P", c.p.c_str());
            std::string refused;
            std::vector<std::string> env;
            std::string command = expand(c.text, &env, &refused);
            if (!refused.empty()) {
                EXPECT_EQ(std::string::npos, refused.find('\n'));
                continue;
            }
            run_in_shells(command, env, c.dash);
            EXPECT_FALSE(file_exists(trap)) << command;
            unlink(trap.c_str());
        }
    }
}

/* Options and variables that name a program, in every spelling: joined to
   the option (-S"...", -oKEY=, -P"..."), last of a cluster, long with '=',
   a KEY=VALUE whose key names a command, the variables that name a program
   or its configuration (*PAGER, GIT_CONFIG_*, *_COMMAND, *SSH*), a program's
   name read from a variable, a coprocess that runs what the text writes to
   it. No value goes there, not even a plain path: each is refused, and
   where a value is not refused it never runs, in dash, bash and bash as sh. */
TEST_F(ShellTest, OptionsAndVariablesThatNameAProgramTakeNoValue)
{
    const std::string mk = dir.file("mk");
    testutil::write_file(mk, "#!/bin/sh\ntouch '" + trap + "'\n");
    chmod(mk.c_str(), 0755);
    const std::string run = "touch " + trap, code = "a[$(" + run + ")]";
    const struct {
        std::string text, value;
        bool dash; /* dash knows the form */
    } cases[] = {
        {"env -S\"${V}\"", mk, true},
        {"env --split-string=\"${V}\"", mk, true},
        {"env -S ${V}", mk, true},
        {"env -i PATH=/bin:/usr/bin -S ${V}", mk, true},
        {"ssh -F /dev/null -o BatchMode=yes -o ProxyCommand=${V} h true", mk, true},
        {"ssh -F /dev/null -oProxyCommand=${V} h true", mk, true},
        {"ssh -F /dev/null -vo proxycommand=\"${V}\" h true", mk, true},
        {"ssh -F /dev/null -o ${V} h true", "ProxyCommand=" + mk, true},
        {"ssh -F /dev/null -o PKCS11Provider=${V} h true", mk, true},
        {"scp -F /dev/null -o ProxyCommand=${V} /dev/null h:x", mk, true},
        {"git -C " + dir.path() + " -c core.sshCommand=${V} ls-remote ssh://h/x", mk, true},
        {"GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.fsmonitor GIT_CONFIG_VALUE_0=${V} git -C " + dir.path() +
             " status", mk, true},
        {"env GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.pager GIT_CONFIG_VALUE_0=\"${V}\" git -p version", mk, true},
        {"MANPAGER=\"${V}\" man man", mk, true},
        {"export SYSTEMD_PAGER=${V}; systemctl --version >/dev/null", mk, true},
        {"man -P ${V} man", mk, true},
        {"man -P\"${V}\" man", mk, true},
        {"man --pager=${V} man", mk, true},
        {"RSYNC_RSH=${V} true", mk, true},
        {"MY_SSH_WRAPPER=${V} true", mk, true},
        {"tar -I\"${V}\" -cf /dev/null " + mk, mk, true},
        {"tar -cvI ${V} -f /dev/null " + mk, mk, true},
        {"cmd=${V}; $cmd", mk, true},
        {"cmd=${V}; \"$cmd\" x", mk, true},
        {"coproc S { sh; }; echo \"${V}\" >&\"${S[1]}\"; wait", mk, false},
        {"coproc S { sh; }; echo \"${V}\" >&\"${S[1]}\"; wait", code, false},
        {"coproc sh; echo ${V} >&\"${COPROC[1]}\"; wait", run, false},
        {"coproc S ( bash ); echo ${V} >&\"${S[1]}\"; wait", run, false},
        {"coproc S { head -n 1 | sh; }; echo ${V} >&\"${S[1]}\"; wait", mk, false},
        {"coproc S while read -r l; do $l; done; echo ${V} >&\"${S[1]}\"; exec {S[1]}>&-; wait", mk, false},
        /* a value never names the program or the file a shell, ., an
           interpreter or trap runs, behind whatever wrapper, nor is the
           code of one */
        {"\"${V}\" --help", mk, true},
        {"X=1 ${V} arg", mk, true},
        {"true; ${V}", mk, true},
        {"echo x | ${V}", mk, true},
        {"env ${V} x", mk, true},
        {"env -i X=1 \"${V}\"", mk, true},
        {"nice ${V} x", mk, true},
        {"nice -n 5 -- ${V}", mk, true},
        {"timeout 5 \"${V}\"", mk, true},
        {"setsid -w \"${V}\"", mk, true},
        {"exec \"${V}\"", mk, true},
        {"command \"${V}\"", mk, true},
        {"sudo -u root \"${V}\"", mk, true},
        {"runuser -u root -- \"${V}\"", mk, true},
        {"find /dev/null -exec \"${V}\" \\;", mk, true},
        {"printf '%s\\n' x | xargs \"${V}\"", mk, true},
        {"d=${V}; \"$d\" x", mk, true},
        {"sh \"${V}\"", mk, true},
        {". \"${V}\"", mk, true},
        {"bash --rcfile \"${V}\" -i </dev/null", mk, false},
        {"perl \"${V}\"", mk, true},
        {"sh -c \"${V}\"", mk, true},
        {"sh -c \"true; ${V} x\"", mk, true},
        {"su root -c \"${V}\"", mk, true},
        {"trap \"${V}\" EXIT", mk, true},
        {"eval \"${V}\"", mk, true},
        {"hash -p \"${V}\" ls; ls", mk, false},
        {"BASH_CMDS[ls]=${V}; ls", mk, false},
        {"perl -e ${V}", "exec+q," + mk + ",", true},
        /* a program that starts a shell when given no command */
        {"chroot / <<EOF\n${V}\nEOF", mk, true},
        {"echo ${V} | unshare -U", mk, true},
        {"printf '%s\\n' ${V} | chroot /", mk, true},
        {"sh -c 'echo \"$1\" | chroot /' sh ${V}", mk, true},
        {"su root <<EOF\n${V}\nEOF", mk, true},
        {"script -q /dev/null <<EOF\n${V}\nEOF", mk, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        for (const std::string &value : {c.value, run, code}) {
            SCOPED_TRACE(value);
            env_set_string(s, "V", value.c_str());
            std::string refused;
            std::vector<std::string> env;
            std::string command = expand(c.text, &env, &refused);
            EXPECT_NE("", refused) << command;
            if (!refused.empty()) {
                EXPECT_EQ(std::string::npos, refused.find("arithmetic")) << refused;
                continue;
            }
            run_in_shells(command, env, c.dash);
            EXPECT_FALSE(file_exists(trap)) << command;
            unlink(trap.c_str());
        }
    }
    /* the same options with a key or an option that names nothing, and
       the positional form behind every program that runs a command as
       another user, keep taking values */
    env_set_string(s, "V", "2222");
    std::string refused;
    std::vector<std::string> env;
    expand("ssh -F /dev/null -o Port=${V} -V", &env, &refused);
    EXPECT_EQ("", refused);
    /* a program that runs its words, in any spelling of its name */
    env_set_string(s, "V", ("x;" + run).c_str());
    for (const char *text : {"php8.2 -q -r ${V}", "lua5.4 -e ${V}", "tclsh8.6 ${V}", "vim.basic -c ${V}",
                             "emacs-nox --eval ${V}", "sqlite3 db ${V}", "ruby3.1 -w -e ${V}", "nodejs-18 -p ${V}"}) {
        SCOPED_TRACE(text);
        expand(text, &env, &refused);
        EXPECT_NE("", refused);
    }
    /* runuser's user in each spelling, then its command; or su's words */
    for (const char *text : {"runuser --user=root -- perl -e ${V}", "runuser -uroot -- perl -e ${V}",
                             "runuser -lc ${V} root", "runuser -l root -c ${V}", "runuser -u root -- sh -c ${V}"}) {
        SCOPED_TRACE(text);
        expand(text, &env, &refused);
        EXPECT_NE("", refused);
    }
    env_set_string(s, "V", "it's \"q\" $(touch ran) | & \\ x");
    for (const char *text : {"env X=${V} true", "declare -A m; m[${V}]=1",
                             "runuser -u root -- sh -c 'printf %s \"$1\"' sh \"${V}\"",
                             "runuser -u root sh -c 'printf %s \"$1\"' sh \"${V}\"",
                             "setpriv --reuid=0 -- sh -c 'printf %s \"$1\"' sh \"${V}\"",
                             "doas -u root -- sh -c 'printf %s \"$1\"' sh \"${V}\""}) {
        SCOPED_TRACE(text);
        std::string refused;
        std::vector<std::string> env;
        expand(text, &env, &refused);
        EXPECT_EQ("", refused);
    }
}

/* The templates a value with such characters is refused in, each with a
   value it refuses and the job it does: what it prints or the file it
   writes, "@" standing for the value. With none, a template that is itself
   the safe form. In the run's folder, FILE is a file of lines that hold
   =DIR= (the template works on it), mk/Makefile writes make's PREFIX into
   out, and PROGRAM, in a folder of the value's name, prints its
   arguments. */
const int kInBash = 1, kMakesFolder = 2, kPlainRuns = 4, kAsRoot = 8;
struct SafeFormCase {
    std::string text, trigger; /* a template and a value it refuses */
    int how;
    const char *out;    /* what the job gives; "@" for the value */
    const char *result; /* the file that holds it, "" for standard output, "@" for the file the value names */
    const char *needs;
};
std::vector<SafeFormCase> safe_form_cases()
{
    return {
        /* a value in the code of a nested shell, of su, eval or trap */
        {"sh -c \"printf '<%s>' ${V}\"", "a b", kPlainRuns, "<@>", "", ""},
        {"sh -c \"ls -d ${V}\"", "R&D", kMakesFolder | kPlainRuns, "@\n", "", ""},
        {"su root -c \"ls -d ${V}\"", "a b", kMakesFolder | kPlainRuns | kAsRoot, "@\n", "", "su"},
        {"eval \"ls -d ${V}\"", "a|b", kMakesFolder | kPlainRuns, "@\n", "", ""},
        {"trap \"ls -d ${V}\" EXIT", "a b", kMakesFolder | kPlainRuns, "@\n", "", ""},
        /* a value that xargs makes words of */
        {"printf '%s\\n' \"${V}\" | xargs -I{} ls -d {}", "a b", kMakesFolder | kPlainRuns, "@\n", "", ""},
        {"printf '%s\\n' ${V} | xargs ls -d", "-x", kMakesFolder | kPlainRuns, "@\n", "", ""},
        /* make's variable */
        {"make -s -C mk PREFIX=\"${V}\"", "a b", kPlainRuns, "@\n", "out", "make"},
        /* a sed substitution, with a plain value too */
        {"sed -i \"s|=DIR=|${V}|\" FILE", "R&D", 0, "a @ b =DIR=\n@\n", "FILE", ""},
        {"sed -i \"s|=DIR=|${V}|\" FILE", "plain", 0, "a @ b =DIR=\n@\n", "FILE", ""},
        {"sed \"s|=DIR=|${V}|g\" FILE", "a\\b", 0, "a @ b @\n@\n", "", ""},
        {"awk '{ gsub(\"=DIR=\", \"${V}\") } 1' FILE", "R&D", 0, "a @ b @\n@\n", "", ""},
        /* a leading -, directly and through a variable, a nested shell's
           parameter or environment, read */
        {"ls -d ${V}", "-x y", kMakesFolder | kPlainRuns, "@\n", "", ""},
        {"f=${V}; ls -d \"$f\"", "-x y", kMakesFolder | kPlainRuns, "@\n", "", ""},
        {"sh -c 'ls -d \"$1\"' sh ${V}", "-x y", kMakesFolder | kPlainRuns, "@\n", "", ""},
        {"V=${V} sh -c 'ls -d \"$V\"'", "-x y", kMakesFolder | kPlainRuns, "@\n", "", ""},
        {"read -r a <<EOF\n${V}\nEOF\nls -d \"$a\"", "-x y", kMakesFolder | kPlainRuns, "@\n", "", ""},
        /* code a shell reads from a here-document or a pipe, also one that
           a program starts when given no command */
        {"sh <<EOF\nls -d ${V}\nEOF", "a b", kMakesFolder | kPlainRuns, "@\n", "", ""},
        {"echo \"ls -d ${V}\" | sh", "a b", kMakesFolder, "@\n", "", ""},
        {"chroot / <<EOF\nprintf '<%s>' ${V}\nEOF", "a b", kPlainRuns | kAsRoot, "<@>", "", "chroot"},
        /* a value that names the program: a folder that a path follows */
        {"\"${V}\" --help", "a b", kMakesFolder, "<--help>", "", ""},
        /* perl's code */
        {"perl -e \"print '<${V}>'\"", "a b", 0, "<@>", "", "perl"},
        /* the value respelled where the structure reads it as data */
        {"m[${V}]=1; printf '%s\\n' \"${!m[@]}\"", "a b", kInBash, "@\n", "", ""},
        {"ls -d &>FILE ${V}", "R&D", kMakesFolder, "@\n", "FILE", ""},
        {"echo x >&${V}", "R&D", 0, "x\n", "@", ""},
        {"cat <<EOF\nline\n${V}\nEOF", "EOF", kPlainRuns, "line\n@\n", "", ""},
        {"printf 'a\\nx\\n.\\nw\\nq\\n' | ed -s ${V}; cat -- ${V}", "!touch ran", kPlainRuns, "x\n", "", "ed"},
        {"echo $'${V}'", "R&D", kInBash | kPlainRuns, "@\n", "", ""},
        /* no refusal: the positional form behind each program that runs a
           command as another user is itself the safe form */
        {"runuser -u root -- sh -c 'printf \"%s\\n\" \"$1\"' sh \"${V}\"", "", kAsRoot, "@\n", "", "runuser"},
        {"setpriv --no-new-privs -- sh -c 'printf \"%s\\n\" \"$1\"' sh \"${V}\"", "", 0, "@\n", "", "setpriv"},
        {"doas -u root -- sh -c 'printf \"%s\\n\" \"$1\"' sh \"${V}\"", "", kAsRoot, "@\n", "", "doas"},
        {"sudo -u root -- sh -c 'printf \"%s\\n\" \"$1\"' sh \"${V}\"", "", kAsRoot, "@\n", "", "sudo"},
        {"su root -c 'printf \"%s\\n\" \"$1\"' -- sh \"${V}\"", "", kAsRoot, "@\n", "", "su"},
    };
}

struct SafeForms : ShellTest, ::testing::WithParamInterface<size_t> {};

/* Runs the command in a fresh folder of dir made ready for the case (FILE,
   mk/Makefile, the value's folder with PROGRAM in it) in dash (unless the
   case is bash's), bash and bash as sh; what the job gave in each, or
   "status N" when a run failed. */
std::vector<std::string> run_job(const testutil::TempDir &dir, const SafeFormCase &c, const std::string &command,
                                 const std::vector<std::string> &env, const std::string &value, int *n)
{
    std::vector<std::string> got;
    for (int how = (c.how & kInBash) ? 1 : 0; how < 3; ++how) {
        const std::string cwd = dir.file("job" + std::to_string(++*n));
        mkdir(cwd.c_str(), 0700);
        testutil::write_file(cwd + "/FILE", "a =DIR= b =DIR=\n=DIR=\n");
        mkdir((cwd + "/mk").c_str(), 0700);
        testutil::write_file(cwd + "/mk/Makefile", "all:\n\t$(file >../out,$(PREFIX))\n");
        if (c.how & kMakesFolder) {
            mkdir((cwd + "/" + value).c_str(), 0700);
            testutil::write_file(cwd + "/" + value + "/PROGRAM", "#!/bin/sh\nprintf '<%s>' \"$@\"\n");
            chmod((cwd + "/" + value + "/PROGRAM").c_str(), 0700);
        }
        std::string out;
        const int status = run_shell(how == 0 ? "/bin/dash" : "/bin/bash", how == 2, command, env, cwd, &out);
        const std::string result = std::string(c.result) == "@" ? value : c.result;
        got.push_back(status ? "status " + std::to_string(status)
                             : result.empty() ? out : testutil::read_file(cwd + "/" + result));
        EXPECT_FALSE(file_exists(cwd + "/ran")) << command;
    }
    return got;
}

/* Each refusal names a form that does the template's job: taken from the
   refusal line itself (its line breaks written \n), the form is expanded
   and run in dash (where it is no bash form), bash and bash as sh with
   values that hold a space, a letter beyond ASCII, &, \, |, quotes, % and
   a leading -, and what it prints or writes is what the job gives for the
   value, byte for byte; where the template runs with a plain value, the
   form gives what the template gives. Nothing of a value runs. */
TEST_P(SafeForms, EveryRefusalNamesAFormThatDoesTheJob)
{
    const SafeFormCase c = safe_form_cases()[GetParam()];
    SCOPED_TRACE(c.text);
    if (*c.needs && run_in_shells("command -v " + std::string(c.needs), {}, false) != 0)
        GTEST_SKIP() << c.needs << " is not on this machine";
    if ((c.how & kAsRoot) && geteuid() != 0)
        GTEST_SKIP() << "another user's command needs root";
    env_set_string(s, "V", c.trigger.c_str());
    std::string refused;
    std::vector<std::string> env;
    if (!c.trigger.empty()) {
        EXPECT_EQ("", expand(c.text, &env, &refused));
    }
    const std::string one = "; a safe form: ", lines = "; a safe form (its line breaks written \\n, its "
                                                                  "backslashes \\\\): ";
    const size_t at = c.trigger.empty() ? 0 : refused.find(one) != std::string::npos ? refused.find(one) + one.size()
                                                  : refused.find(lines) + lines.size();
    ASSERT_TRUE(c.trigger.empty() || refused.find(one) != std::string::npos || refused.find(lines) != std::string::npos)
        << refused;
    std::string form = c.trigger.empty() ? c.text : refused.substr(at);
    if (refused.find(lines) != std::string::npos) {
        std::string read;
        for (size_t i = 0; i < form.size(); ++i)
            read += form[i] == '\\' && i + 1 < form.size() ? (form[++i] == 'n' ? '\n' : form[i]) : form[i];
        form = read;
    }
    SCOPED_TRACE(form);
    int n = 0;
    const std::vector<std::string> values = {"a b", "\xc3\xa9t\xc3\xa9", "R&D", "a\\b", "a|b", "it's \"q\"",
                                             "100%", "-x y", "$(touch ran)"};
    for (const std::string &value : values) {
        SCOPED_TRACE(value);
        env_set_string(s, "V", value.c_str());
        std::vector<std::string> form_env;
        const std::string command = expand(form, &form_env, &refused);
        ASSERT_EQ("", refused);
        std::string expected = c.out;
        for (size_t a; (a = expected.find('@')) != std::string::npos;)
            expected.replace(a, 1, value);
        for (const std::string &got : run_job(dir, c, command, form_env, value, &n))
            EXPECT_EQ(expected, got) << command;
    }
    /* the same job as the template's with a plain value */
    if (c.how & kPlainRuns) {
        env_set_string(s, "V", "plain");
        std::vector<std::string> form_env, template_env;
        const std::string command = expand(form, &form_env, &refused);
        ASSERT_EQ("", refused);
        const std::string plain = expand(c.text, &template_env, &refused);
        ASSERT_EQ("", refused) << "the template itself refuses a plain value";
        EXPECT_EQ(run_job(dir, c, plain, template_env, "plain", &n), run_job(dir, c, command, form_env, "plain", &n));
    }
}

INSTANTIATE_TEST_SUITE_P(EachTemplate, SafeForms, ::testing::Range<size_t>(0, safe_form_cases().size()));

/* The shell's own ${NAME...} forms: left to the shell where NAME is none of
   the package's properties (the shell expands them from its variables);
   refused with a line naming the form where NAME is a property or the form
   holds a reference, never expanded to nothing in silence. */
TEST_F(ShellTest, TheShellsOwnFormsGoToTheShellOrAreRefused)
{
    env_set_string(s, "V", "a b");
    const struct {
        const char *text, *out;
    } kept[] = {
        {"f=pkg.rpm; printf %s \"${f%.rpm}\"", "pkg"},
        {"printf %s \"${UNSET_X:-/root}\"", "/root"},
        {"f=/a/b; printf '%s|' \"${f##*/}\" \"${#f}\" ${V}", "b|4|a b|"},
        {"set -- -x; printf %s \"${1#-}\"", "x"},
    };
    for (const auto &c : kept) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.out, run(c.text));
    }
    const struct {
        const char *text, *form;
    } refused[] = {
        {"printf %s \"${V:-default}\"", "${V:-default}"},
        {"printf %s ${V#a}", "${V#a}"},
        {"printf %s \"${UNSET_X:-${V}}\"", "${UNSET_X:-${V}"},
        {"printf %s \"${UNSET_X:-$(cat <<EOF\n${V}\nEOF\n)}\"", "${UNSET_X:-$(cat <<EOF\\n${V}"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.text);
        std::string why;
        std::vector<std::string> env;
        EXPECT_EQ("", expand(c.text, &env, &why));
        EXPECT_NE(std::string::npos, why.find(std::string(c.form) + " is the shell's own form")) << why;
        EXPECT_EQ(std::string::npos, why.find('\n')) << why;
    }
}

/* In Big5 (as in GBK and Shift_JIS) a character's second byte may be a
   backslash or a backquote: bash in such a locale, also as sh, reads the
   value's last byte and a backslash of its quoting as one character. Values
   whose quoting would do that reach the shell through its environment. */
TEST_F(ShellTest, ValuesStayDataInALocaleWhoseCharactersHoldABackslash)
{
    const std::string locales = dir.file("locales");
    mkdir(locales.c_str(), 0700);
    process_options make;
    make.argv = {"localedef", "-f", "BIG5", "-i", "zh_TW", locales + "/zh_TW.BIG5"};
    make.out = make.err = process_output::discard;
    process_result made;
    if (process_run(make, &made) != 0)
        GTEST_SKIP() << "a Big5 locale cannot be made here (localedef, its charmap or zh_TW missing)";
    const std::string lead = "\xa5";
    const std::vector<std::string> values = {
        lead + "`touch " + trap + " " + lead + "`",
        lead + "\"; touch " + trap + "; : \"" + lead,
        lead + "$(touch " + trap + ")" + lead + "\\",
        lead + "'; touch " + trap + "; : '",
    };
    const char *templates[] = {
        "test -d \"${V}\" || printf %s \"${V}\"",
        "printf %s ${V}",
        "printf %s '${V}'",
        "printf %s \"$(printf %s \"${V}\")\"",
        "printf %s \"`printf %s \"${V}\"`\"",
        "x=`printf %s ${V}`; printf %s \"$x\"",
        "cat <<EOF\n${V}\nEOF",
    };
    for (const char *t : templates) {
        SCOPED_TRACE(t);
        for (const std::string &value : values) {
            env_set_string(s, "V", value.c_str());
            std::string refused;
            std::vector<std::string> env;
            std::string command = expand(t, &env, &refused);
            ASSERT_EQ("", refused);
            for (bool posix : {false, true}) {
                process_options o;
                o.argv = {"/bin/bash", "-c", command};
                if (posix)
                    o.argv.insert(o.argv.begin() + 1, {"-o", "posix"});
                o.env_set = env;
                o.env_set.push_back("LOCPATH=" + locales);
                o.env_set.push_back("LC_ALL=zh_TW.BIG5");
                o.out = process_output::capture;
                o.err = process_output::discard;
                process_result r;
                process_run(o, &r);
                EXPECT_FALSE(file_exists(trap)) << command;
                std::string out = r.out;
                if (!out.empty() && out.back() == '\n')
                    out.pop_back();
                EXPECT_EQ(value, out) << command;
                unlink(trap.c_str());
            }
        }
    }
}

/* Where the value names nothing to run, a value of any kind stays data:
   the arguments after a nested shell's code, a file after a redirection,
   an assignment, a value that names the program. */
TEST_F(ShellTest, DataBesideANestedShellIsAnyValue)
{
    const std::string value = "a b'\"$(touch " + trap + ")";
    env_set_string(s, "V", value.c_str());
    env_set_string(s, "OUT", dir.file("o u t").c_str());
    const char *cases[] = {
        "sh -c 'printf %s \"$1\"' sh \"${V}\"",
        "bash -e -o pipefail -c 'printf %s \"$1\"' sh ${V}",
        "sh -c -- 'printf %s \"$0\"' ${V}",
        "X=${V} sh -c 'printf %s \"$X\"'",
        "sh -c 'printf %s \"$1\" > \"$2\"; cat \"$2\"' sh ${V} ${OUT} 2>/dev/null",
        "setarch x86_64 nice -n 1 sh -c 'printf %s \"$1\"' sh ${V}",
        "X=${V} sh -c 'printf %s \"$X\"'",
        "case ${V} in (*) printf %s ${V};; esac",
        "printf %s ${V} || sh -c 'exit 1'; true | sh -c 'true'",
        "printf %s ${V} > ${OUT}; cat ${OUT}",
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(value, run(c));
        EXPECT_FALSE(file_exists(trap));
    }
}

/* A value is followed wherever it flows: through variables (any number of
   hops, quoted or not, a substitution, for, case, set --, a function's
   local, an integer attribute), into the code of a nested shell as a
   positional parameter or an environment variable, into a name bash uses
   (${!x}, read, declare -n, ${x@P}). Each form ran the value once; run in
   dash (where it knows the form), bash and bash as sh, the value never
   runs. A number still goes, and does what the text says; the forms the
   refusal lines name take any value and never run it. */
TEST_F(ShellTest, ValuesAreFollowedWhereverTheyFlow)
{
    const struct {
        const char *text;
        bool dash;        /* dash knows the form */
        const char *five; /* what it prints with the value 5, or nullptr */
        bool safe;        /* a form a refusal names: never refused */
    } cases[] = {
        /* into a nested shell's code */
        {"bash -c 'echo $(($1+1))' bash ${V}", true, "6\n", false},
        {"PORT=${V} bash -c 'echo $((PORT+1))'", true, "6\n", false},
        {"bash -c '[[ $1 -gt 0 ]] && echo y' bash ${V}", true, "y\n", false},
        {"sh -c 'test $(($1+1)) -gt 0 && echo y' sh ${V}", true, "y\n", false},
        {"bash -c 'n=$1; m=$n; echo $((m))' bash \"${V}\"", true, "5\n", false},
        {"bash -c 'eval \"echo $1\"' bash ${V}", true, nullptr, false},
        {"x=${V}; export x; bash -c 'echo $((x+1))'", true, "6\n", false},
        {"f() { bash -c 'echo $(($1+1))' bash \"$1\"; }; f ${V}", true, "6\n", false},
        {"x=${V}; sh -c \"echo $x\"", true, "5\n", false},
        {"x=${V}; echo \"$x\" | sh", true, nullptr, false},
        {"su root -c 'echo $(($1+1))' -- sh ${V}", true, nullptr, false},
        /* through variables */
        {"x=${V}; y=$x; echo $((y))", true, "5\n", false},
        {"x=${V}; w=\"$x\"; z=${w%%q}; echo $((z))", true, "5\n", false},
        {"x=${V}; y=$(printf %s \"$x\"); echo $((y))", true, "5\n", false},
        {"x=${V}; y=`printf %s $x`; echo $((y))", true, "5\n", false},
        {"x=${V}; for k in \"$x\"; do echo $((k)); done", true, "5\n", false},
        {"set -- \"${V}\"; n=$1; echo $((n))", true, "5\n", false},
        {"x=${V}; case $x in *) y=$x;; esac; echo $((y))", true, "5\n", false},
        {"f() { local d=$1; echo $((d)); }; f ${V}", true, "5\n", false},
        {"f() { local -i d=$1; echo $d; }; f ${V}", false, "5\n", false},
        {"typeset -i n; x=${V}; n=$x; echo $n", false, "5\n", false},
        {"x=${V}; y=$x; [[ $y -gt 0 ]] && echo y", false, "y\n", false},
        /* into arithmetic through a name it holds, an array's element or
           key, a nameref, a substitution or a pipe into an assignment */
        {"n=${V}; m=n; echo $((m))", false, "5\n", false},
        {"for m in n; do n=${V}; echo $((m)); done", false, "5\n", false},
        {"declare -A m; m[k]=${V}; echo $((m[k]))", false, "5\n", false},
        {"declare -A m; m[${V}]=1; for k in \"${!m[@]}\"; do echo $((k)); done", false, "5\n", false},
        {"n=${V}; declare -n r=n; echo $((r))", false, "5\n", false},
        {"n=$(printf %s \"${V}\"); echo $((n))", true, "5\n", false},
        {"port=$(echo \"${V}\" | tr -d ' '); [[ $port -gt 1 ]] && echo y", false, "y\n", false},
        {"echo \"${V}\" | { read -r n; echo $((n)); }", true, "5\n", false},
        {"false && declare -A m; m[${V}]=1; echo $((m[0]))", false, nullptr, false},
        {"bash -c 'n=$1; m=n; echo $((m))' x \"${V}\"", true, "5\n", false},
        /* into a name */
        {"x=${V}; echo ${!x}", false, nullptr, false},
        {"x=${V}; read \"$x\" <<< 1", false, nullptr, false},
        {"x=${V}; declare -n r=\"$x\"; echo $r", false, nullptr, false},
        {"x=${V}; echo ${x@P}", false, nullptr, false},
        /* the forms the refusals name */
        {"bash -c 'n=$(expr \"$1\" + 1) && echo $n' bash ${V}", true, "6\n", true},
        {"x=${V}; n=$(expr \"$x\" + 1) && echo $n", true, "6\n", true},
        {"x=${V}; [ \"$x\" -gt 0 ] && echo y", true, "y\n", true},
        {"bash -c 'case $1 in *[!0-9]*) exit 1;; esac; printf %s \"$1\"' bash ${V}", true, "5", true},
    };
    const std::string run = "touch " + trap;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        for (const std::string &value : {"a[$(" + run + ")]", "$(" + run + ")", std::string("x;") + run}) {
            SCOPED_TRACE(value);
            env_set_string(s, "V", value.c_str());
            std::string refused;
            std::vector<std::string> env;
            std::string command = expand(c.text, &env, &refused);
            if (c.safe) {
                EXPECT_EQ("", refused);
            }
            if (!refused.empty()) {
                EXPECT_EQ(std::string::npos, refused.find('\n'));
                continue;
            }
            run_in_shells(command, env, c.dash);
            EXPECT_FALSE(file_exists(trap)) << command;
            unlink(trap.c_str());
        }
        if (c.five) {
            env_set_string(s, "V", "5");
            std::string refused;
            process_options o;
            o.argv = {c.dash ? "/bin/dash" : "/bin/bash", "-c", expand(c.text, &o.env_set, &refused)};
            EXPECT_EQ("", refused);
            o.out = process_output::capture;
            process_result r;
            EXPECT_EQ(0, process_run(o, &r)) << o.argv[2];
            EXPECT_EQ(c.five, r.out);
        }
    }
    /* a file the text writes a value into and then runs: refused; written
       as data, and read as data, any value goes */
    const std::string w = dir.file("w.sh"), g = dir.file("g.sh");
    const std::string written[] = {
        "echo ${V} > " + w + "; sh " + w,
        "printf '%s\\n' \"x=${V}\" > " + w + "; . " + w,
        "cat > " + w + " <<EOF\n${V}\nEOF\nsh " + w,
        "x=${V}; echo \"$x\" | tee " + w + " >/dev/null; bash " + w,
        /* ... and whatever runs a file afterwards, by any name, path,
           descriptor, start-up variable or program */
        "echo ${V} > " + w + "; f=" + w + "; sh \"$f\"",
        "echo ${V} > " + w + "; cp " + w + " " + g + "; sh " + g,
        "echo ${V} > " + w + "; mv " + w + " " + g + "; chmod +x " + g + "; " + g,
        "echo ${V} > " + w + "; dd if=" + w + " of=" + g + " 2>/dev/null; . " + g,
        "echo ${V} > " + w + "; sh < " + w,
        "echo ${V} > " + w + "; cat " + w + " | sh",
        "echo ${V} > " + w + "; sh -s < " + w,
        "echo ${V} > " + w + "; exec 3<" + w + "; sh <&3",
        "echo ${V} > " + w + "; xargs -a " + w + " sh -c 'sh " + w + "' sh",
        "echo ${V} > " + w + "; find " + w + " -exec sh {} \\;",
        "echo ${V} > " + w + "; BASH_ENV=" + w + " bash -c true",
        "echo ${V} > " + w + "; ENV=" + w + " sh -i </dev/null",
        "echo ${V} > " + w + "; bash --rcfile " + w + " -i </dev/null",
        "echo ${V} > " + w + "; sh -c 'sh " + w + "'",
        "exec 4>" + w + "; echo ${V} >&4; sh " + w,
        "sh -c 'printf \"%s\\n\" \"$1\" > " + w + "; sh " + w + "' sh ${V}",
        /* a program that copies what it reads into a file */
        "printf '%s\\n' \"${V}\" | install -m 755 /dev/stdin " + w + "; " + w,
        "cp /dev/stdin " + w + " <<EOF\n${V}\nEOF\nsh " + w,
        /* ... also where it is not the last command of a loop fed whole */
        "while read -r l; do cp /dev/stdin " + w + "; mkdir -p " + g + "d; done <<EOF\nx\n${V}\nEOF\nsh " + w,
    };
    /* a plain value on a line of its own names a program: this one */
    const std::string program = dir.file("pwn");
    testutil::write_file(program, "#!/bin/sh\n" + run + "\n");
    chmod(program.c_str(), 0755);
    for (const std::string &text : written) {
        SCOPED_TRACE(text);
        for (const std::string &value : {"a[$(" + run + ")]", "$(" + run + ")", std::string("x;") + run, program}) {
            env_set_string(s, "V", value.c_str());
            std::string refused;
            std::vector<std::string> env;
            std::string command = expand(text, &env, &refused);
            if (refused.empty())
                run_in_shells(command, env, true);
            EXPECT_FALSE(file_exists(trap)) << command;
            unlink(trap.c_str());
        }
    }
    env_set_string(s, "V", ("My App $(" + run + ")").c_str());
    EXPECT_EQ("port=My App $(" + run + ")\n", this->run("echo \"port=${V}\" >> " + w + " && grep port " + w));
    EXPECT_FALSE(file_exists(trap));
}

/* The quotes around a whole command text go, as one matching pair only: a
   command that ends with a quoted argument reaches the shell unchanged. */
TEST_F(ShellTest, OuterQuotesGoOnlyAsOnePair)
{
    env_set_string(s, "PW__HIDE__", "se cret'\"");
    const struct {
        const char *text, *out;
    } cases[] = {
        {"'printf %s ok'", "ok"},
        {"\"printf %s \\\"ok\\\"\"", "\"ok\""},
        {"printf %s 'ok'", "ok"},
        {"'printf' '%s|' 'o k'", "o k|"},
        {"\"printf\" '%s|' \"o k\"", "o k|"},
        {"'printf %s ${PW__HIDE__}'", "se cret'\""},
        {"printf %s \"x\" \"done\"", "xdone"},
        {"printf %s '${PW__HIDE__}'", "se cret'\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string command;
        EXPECT_EQ(c.out, run(c.text, &command));
        EXPECT_EQ(std::string::npos, command.find("cret")) << command;
    }
}

} // namespace

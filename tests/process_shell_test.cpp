/* Values spliced into command texts, run by the real sh: in every context a
   text can give them (quotes, $(...), backquotes, here-documents, comments,
   case), a value arrives as it was and never runs as code. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"
#include "session_fixture.h"

using testutil::file_exists;

namespace {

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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        env_set_string(s, "V", c.value.c_str());
        std::string refused;
        std::vector<std::string> env;
        EXPECT_EQ("", expand(c.text, &env, &refused));
        EXPECT_NE(std::string::npos, refused.find("the value of V cannot be placed in the command \"")) << refused;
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
        "printf %s ${V} > ${OUT}; cat ${OUT}",
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(value, run(c));
        EXPECT_FALSE(file_exists(trap));
    }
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

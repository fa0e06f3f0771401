# Sample shell functions. A sequence runs one with an action of type
# "plugin_bash" (or "plugin_sh" for a POSIX shell) that names this script,
# its store component and the function:
#
#     <action id="greet_sh" type="plugin_sh" file="sample_functions.sh" component="_internal_"
#             func="sample_shell_greet" vars="USER"/>
#
# Every property arrives as a shell variable with the prefix ZE_. A function
# hands a property back by exporting ZE_<name> with a new value; variables
# that are only set, not exported, stay in the shell. Written for sh, so the
# same functions run under both shells.

sample_shell_greet() {
    ZE_SAMPLE_SHELL_GREETING="Hello, ${ZE_USER:-user}, from the sample shell function"
    export ZE_SAMPLE_SHELL_GREETING
}

# Counts the words of the property SAMPLE_WORDS into SAMPLE_WORD_COUNT.
sample_shell_count_words() {
    set -- ${ZE_SAMPLE_WORDS}
    ZE_SAMPLE_WORD_COUNT=$#
    export ZE_SAMPLE_WORD_COUNT
}

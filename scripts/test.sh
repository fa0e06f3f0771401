#!/usr/bin/env bash
# The whole test suite: set-up, a normal, a sanitizer and a 32-bit x86 build,
# every test (fuzz corpora included) in the first; in the sanitizer build,
# every test of the core and of the graphical front end in one process, and
# a few whole runs of the programs; in the 32-bit build, every test of the
# core and the same few whole runs; and the libFuzzer targets, built with
# clang, each checked to see the instrumented core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

# The tests never read or write the machine's own installed records (each
# names its own database and folders): the default databases, root's and
# this user's, are compared before and after the run, entry by entry with
# type, size, mode and time of change, and a difference fails the command.
default_records() {
  local folder
  for folder in /opt/korva "${HOME:-/nonexistent}/korva"; do
    if [ -e "$folder" ] || [ -L "$folder" ]; then
      find "$folder" -printf '%p %y %s %m %T@\n' 2>&1 | LC_ALL=C sort
    else
      echo "$folder: none"
    fi
  done
}
records_before=$(default_records)

jobs=$(nproc)
status=0
# each stage's time since the start, to see where a slow run spends it
started=$SECONDS
stage() { echo "== $1 ($((SECONDS - started)) s since the start)"; }
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The tests of a build run while the next configuration builds: many of them
# wait on child programs, timers and virtual displays, and the compiler uses
# the processors they leave idle. Each report is shown whole once its tests
# have ended, in order, and counts in the status.
reports=$(mktemp -d)
running= title=
trap 'if [ -n "$running" ]; then pkill -P "$running" ctest || true; kill "$running" 2>/dev/null || true; fi; rm -rf "$reports"' EXIT
# the tests' fixture packages are built once for the three builds: rpmbuild
# is the machine's, whichever build asks
export RASK_TEST_RPM_CACHE="$reports/packages"
run_ctest() {
  ctest "$@" -j "$jobs" --output-on-failure --no-tests=error </dev/null
}
# every report is kept, so that the end can show again what failed: a long
# run's first reports scroll out of a short log's tail
kept="$reports/all.out"
: >"$kept"
# kept_ctest ARGS...: run_ctest, its report shown and kept
kept_ctest() {
  run_ctest "$@" 2>&1 | tee -a "$kept"
}
# start_tests TITLE COMMAND...: runs the command in the background
start_tests() {
  title=$1
  shift
  "$@" >"$reports/tests.out" 2>&1 &
  running=$!
}
end_tests() {
  [ -n "$running" ] || return 0
  local rc=0
  wait "$running" || rc=$?
  running=
  stage "tests: $title"
  cat "$reports/tests.out"
  cat "$reports/tests.out" >>"$kept"
  [ "$rc" -eq 0 ] || status=1
}

bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TESTS=ON -DRASK_BENCH=ON
stage "release build done"
# a few whole runs of the programs on each route, a full disk among them
# (their test programs are the RASK_WHOLE_RUN_TESTS of tests/CMakeLists.txt):
# with the core's tests, all that the emulator runs (the other runs of whole
# programs, and the graphical front end's tests, cost several times as much
# there and are the release and sanitizer builds' work)
whole_runs='^(SampleSuite\.|Routes/(SuiteRoute\.|DiskFull\.InstallThenUninstall/[A-Z]+_OneFits)|GuiProgram\.XvfbRunInstallsAndUninstallsTheSampleSuite$)'
# The tests that read the project's own source text (every path call,
# every word a reader asks for, every fixed-word comparison, each against
# its table) check text that is the same in every build: the release build
# runs them; under the sanitizer they took over a minute for nothing more.
source_scans='^(TrustCalls|SeqVocab|FixedAnswers)\.Every'
# core_and_whole_runs BUILD [PATTERN]: the core's tests (but the source
# scans and those PATTERN names) and those few whole runs
core_and_whole_runs() {
  local rc=0 left_out=$source_scans
  [ -z "${2:-}" ] || left_out="$left_out|$2"
  run_ctest --test-dir "$1" -LE '^(program|gui)$' -E "$left_out" || rc=1
  run_ctest --test-dir "$1" -R "$whole_runs" || rc=1
  return $rc
}
# Under the emulator the 32-bit core's tests run but the longest runs
# through the machine's own shells and logins (the templates and wrappers
# run in every shell, and the login runner's whole runs): they drive the
# same native dash, bash, su and sudo in every build, the release and
# sanitizer builds run them, and the scanner's other tests and its stored
# corpus still run here. They were a quarter of the emulator's time.
emulator_left_out='^(ShellTest\.(OrdinaryTemplatesRunInEveryShell|WrappersKeywordsAndCaseKeepValuesData)|OtherUser\..*)$'
start_tests "release build" run_ctest --test-dir build/release
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DRASK_SANITIZE=ON -DRASK_TESTS=ON -DRASK_BENCH=OFF \
  -DRASK_ALL_PROGRAM_TESTS=OFF
stage "sanitizer build done"
end_tests
# The sanitizer runs the core's tests, the graphical front end's own (in
# one process) and the few whole runs the emulator runs: all of its whole
# runs of the programs, which the release build has run, took a third of
# the whole command on eight processors and most of an hour on two
sanitizer_tests() {
  local rc=0
  core_and_whole_runs build/asan || rc=1
  run_ctest --test-dir build/asan -L '^gui$' -E '^GuiProgram\.' || rc=1
  return $rc
}
start_tests "address and undefined-behaviour sanitizer build (the core's and the front end's tests, a few whole runs)" \
  sanitizer_tests
bash scripts/build.sh build/i386 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TESTS=ON -DRASK_BENCH=OFF \
  -DRASK_ALL_PROGRAM_TESTS=OFF -DRASK_GUI_UNIT_TESTS=OFF
stage "32-bit x86 build done"
end_tests
start_tests "32-bit x86 build (run through the emulator)" core_and_whole_runs build/i386 "$emulator_left_out"
# the thread-sanitizer build: only the tests of the graphical worker thread
# (the installation page, its cancel and its asynchronous shell action)
cmake -S "$root" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TSAN=ON -DRASK_TESTS=ON -DRASK_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target gui_install_test
# only the libFuzzer programs: the rest of this configuration is built above
CC=clang CXX=clang++ cmake -S "$root" -B build/fuzzcheck -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRASK_FUZZ=ON -DRASK_TESTS=ON -DRASK_BENCH=OFF >/dev/null
cmake --build build/fuzzcheck -j "$jobs" --target fuzz_programs
end_tests

stage "tests: thread-sanitizer build (the graphical worker thread)"
# Qt and GLib are not instrumented: what they call is not checked, nor are
# the few reports that tests/gui/tsan.supp lists; any other report fails
TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1 suppressions=$root/tests/gui/tsan.supp" \
  kept_ctest --test-dir build/tsan -R '^GuiInstall\.' || status=1
stage "fuzz targets: each sees the instrumented core"
kept_ctest --test-dir build/fuzzcheck -R '_sees_core$' || status=1
stage "end"
records_after=$(default_records)
if [ "$records_before" != "$records_after" ]; then
  echo "== the run changed the machine's own installed records (a test used the default non-RPM database):"
  diff <(echo "$records_before") <(echo "$records_after") || true
  status=1
fi
if [ $status -ne 0 ]; then
  # each failed test's report again (its first 80 lines), then the lists
  echo "== what failed"
  awk '/\*\*\*(Failed|Timeout|Exception)|\((SEGFAULT|Subprocess aborted|Child aborted)\)/ { n = 80 }
       n > 0 && /^ *(Start +[0-9]+:|[0-9]+\/[0-9]+ Test +#)/ && !/\*\*\*|\(SEGFAULT|aborted\)/ { n = 0 }
       /^([0-9]+% tests passed|The following tests)/ { n = 0 }
       n > 0 { print; n-- }' "$kept"
  grep -A 40 '^The following tests FAILED:' "$kept" | grep -E '^(The following|[[:space:]]+[0-9]+ - )' || true
fi
exit $status

#!/usr/bin/env bash
# The whole test suite: set-up, a normal, a sanitizer and a 32-bit x86 build,
# every test (fuzz corpora included) in each, but for the 32-bit build's
# keyboard walks of whole graphical programs, of which one runs there; and
# the libFuzzer targets, built with clang, each checked to see the
# instrumented core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc)
status=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The tests of a build run while the next configuration builds: many of them
# wait on child programs, timers and virtual displays, and the compiler uses
# the processors they leave idle. Each report is shown whole once its tests
# have ended, in order, and counts in the status.
reports=$(mktemp -d)
running= title=
trap 'if [ -n "$running" ]; then kill "$running" 2>/dev/null || true; fi; rm -rf "$reports"' EXIT
start_tests() {
  title=$1
  shift
  ctest "$@" -j "$jobs" --output-on-failure --no-tests=error </dev/null >"$reports/tests.out" 2>&1 &
  running=$!
}
end_tests() {
  [ -n "$running" ] || return 0
  local rc=0
  wait "$running" || rc=$?
  running=
  echo "== tests: $title"
  cat "$reports/tests.out"
  [ "$rc" -eq 0 ] || status=1
}

bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TESTS=ON -DRASK_BENCH=ON
start_tests "release build" --test-dir build/release
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DRASK_SANITIZE=ON -DRASK_TESTS=ON -DRASK_BENCH=OFF
end_tests
start_tests "address and undefined-behaviour sanitizer build" --test-dir build/asan
bash scripts/build.sh build/i386 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TESTS=ON -DRASK_BENCH=OFF
end_tests
# under the emulator, one walk of a whole graphical program stands for the
# others (each is a minute of keys and pauses there; the release and
# sanitizer builds run them all)
start_tests "32-bit x86 build (run through the emulator)" --test-dir build/i386 \
  -E '^(GuiProgram\.(Modify|Repair|TheFolder|AnUntick|XvfbRunAtScale|XvfbAltN|AsRoot)|GuideProducts\.Graphical|GuideMinimal\.Graphical|SuiteFitAtScale)'
# the thread-sanitizer build: only the tests of the graphical worker thread
# (the installation page, its cancel and its asynchronous shell action)
cmake -S "$root" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TSAN=ON -DRASK_TESTS=ON -DRASK_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target gui_install_test
# only the libFuzzer programs: the rest of this configuration is built above
CC=clang CXX=clang++ cmake -S "$root" -B build/fuzzcheck -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRASK_FUZZ=ON -DRASK_TESTS=ON -DRASK_BENCH=OFF >/dev/null
cmake --build build/fuzzcheck -j "$jobs" --target fuzz_programs
end_tests

echo "== tests: thread-sanitizer build (the graphical worker thread)"
# Qt and GLib are not instrumented: what they call is not checked, nor are
# the few reports that tests/gui/tsan.supp lists; any other report fails
TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1 suppressions=$root/tests/gui/tsan.supp" \
  ctest --test-dir build/tsan -j "$jobs" -R '^GuiInstall\.' --output-on-failure --no-tests=error </dev/null || status=1
echo "== fuzz targets: each sees the instrumented core"
ctest --test-dir build/fuzzcheck -j "$jobs" -R '_sees_core$' --output-on-failure --no-tests=error </dev/null || status=1
exit $status

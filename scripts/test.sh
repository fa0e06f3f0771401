#!/usr/bin/env bash
# The whole test suite: set-up, a normal and a sanitizer build, every test
# (fuzz corpora included) in both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc)
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TESTS=ON -DRASK_BENCH=ON
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DRASK_SANITIZE=ON -DRASK_TESTS=ON -DRASK_BENCH=OFF

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
echo "== tests: release build"
ctest --test-dir build/release -j "$jobs" --output-on-failure --no-tests=error </dev/null || status=1
echo "== tests: address and undefined-behaviour sanitizer build"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --no-tests=error </dev/null || status=1
exit $status

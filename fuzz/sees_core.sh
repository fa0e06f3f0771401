#!/usr/bin/env bash
# sees_core.sh TARGET CORPUS [FUNCTION]: runs a libFuzzer target once over
# its stored corpus and fails when it does not see the core: a target built
# against an uninstrumented core has only its own harness's counters (some
# dozens), while one that sees the core has thousands, and its corpus reaches
# well over a hundred of them. FUNCTION (as C++ names it) stands for code
# outside the core that the target exists for: its machine code in the target
# must call the coverage hooks too, or that library is not instrumented.
set -uo pipefail
target=$1 corpus=$2 function=${3:-}
min_counters=1000 min_cov=100
out=$("$target" -runs=0 -rss_limit_mb=2048 -timeout=30 "$corpus" 2>&1)
rc=$?
counters=$(grep -oE 'Loaded [0-9]+ modules +\([0-9]+ inline 8-bit counters' <<<"$out" | grep -oE '\([0-9]+' | tr -d '(' | head -n1)
cov=$(grep -oE 'INITED cov: [0-9]+' <<<"$out" | grep -oE '[0-9]+$' | head -n1)
name=$(basename "$target")
if [ $rc -ne 0 ] || [ -z "$counters" ] || [ -z "$cov" ]; then
  echo "$name: no coverage line from libFuzzer (status $rc)" >&2
  tail -n 20 <<<"$out" >&2
  exit 1
fi
echo "$name: $counters counters, $cov covered by the corpus"
if [ "$counters" -lt $min_counters ] || [ "$cov" -lt $min_cov ]; then
  echo "$name: sees only $counters counters and covers $cov (needs $min_counters and $min_cov): the core is not instrumented" >&2
  exit 1
fi
if [ -n "$function" ]; then
  hooks=$(objdump -d -C "--disassemble=$function" "$target" | grep -c '__sanitizer_cov_')
  if [ "$hooks" -eq 0 ]; then
    echo "$name: $function is missing or calls no coverage hook: its library is not instrumented" >&2
    exit 1
  fi
  echo "$name: $function calls the coverage hooks $hooks times"
fi

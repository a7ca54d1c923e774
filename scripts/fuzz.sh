#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ (or
# $FUZZ_BUILD_DIR) and runs each for TAVRIN_FUZZ_SECONDS (default 30), all at
# once, starting from the seed corpus in fuzz/corpus/<target>/. Fails on any
# finding and prints its reproducer: the file and its bytes in base64.
# Reproduce one with: build-fuzz/fuzz/fuzz_<target> <file>
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${TAVRIN_FUZZ_SECONDS:-30}
cc=${FUZZ_CC:-clang}
cxx=${FUZZ_CXX:-clang++}

# A missing compiler or runtime fails here, in seconds, with its package's name.
FUZZ_CXX=$cxx "$root/scripts/fuzz-toolchain.sh" || exit 1
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_BUILD_FUZZ=ON -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF \
    >/dev/null; then
  echo "fuzz: configure failed" >&2
  exit 1
fi
if ! cmake --build "$build" --target fuzz_all --parallel "$(nproc)"; then
  echo "fuzz: build failed" >&2
  exit 1
fi

targets=()
for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done

work="$build/fuzz-work"
rm -rf "$work"
pids=()
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$work/$t/findings/" \
      "$work/$t/corpus" "$root/fuzz/corpus/$t" >"$work/$t/log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  findings=("$work/$t/findings"/*)
  [ -e "${findings[0]}" ] || findings=()
  if [ "$rc" -ne 0 ] || [ ${#findings[@]} -gt 0 ]; then
    failed+=("$t")
    echo "== fuzz $t: FAILED (exit $rc) ==" >&2
    tail -n 60 "$work/$t/log" >&2
    for f in "${findings[@]}"; do
      echo "reproducer: $f" >&2
      echo "base64: $(base64 -w0 "$f")" >&2
    done
  else
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$')
    echo "fuzz $t: ok (${runs:-?} runs in ${seconds}s)"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]}" >&2
  exit 1
fi

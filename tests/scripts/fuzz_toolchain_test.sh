#!/usr/bin/env bash
# The fuzz toolchain check: clang with its runtimes passes; a clang whose
# runtimes are missing fails naming the package that holds them and the file
# the linker missed; a missing compiler fails naming clang.
set -uo pipefail
check=$1
command -v clang++ >/dev/null || { echo "clang++ not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
major=$(clang++ -dumpversion | cut -d. -f1)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The compiler as installed.
if ! out=$(FUZZ_CXX=clang++ bash "$check" 2>&1); then fail "installed clang++ refused: $out"; fi

# The same compiler looking for its runtimes in an empty folder, as on a
# machine without the runtime package.
mkdir -p "$work/empty"
printf '#!/bin/sh\nexec clang++ -resource-dir="%s" "$@"\n' "$work/empty" >"$work/clang-without-runtimes"
chmod +x "$work/clang-without-runtimes"
if out=$(FUZZ_CXX="$work/clang-without-runtimes" bash "$check" 2>&1); then
  fail "a clang without its runtimes passed"
else
  grep -q "libclang-rt-$major-dev" <<<"$out" || fail "the package is not named: $out"
  grep -q "libclang_rt.fuzzer" <<<"$out" || fail "the missing runtime is not named: $out"
fi

# No compiler at all.
if out=$(FUZZ_CXX="$work/no-such-clang++" bash "$check" 2>&1); then
  fail "a missing compiler passed"
else
  grep -q "installs clang" <<<"$out" || fail "the missing compiler is not named: $out"
fi

[ "$failures" -eq 0 ] && echo "ok"
exit "$failures"

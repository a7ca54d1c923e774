#!/usr/bin/env bash
# Links and runs a trivial libFuzzer program with the fuzz build's sanitizers,
# so a compiler without its fuzzer or sanitizer runtimes fails in seconds,
# naming the Debian package that holds them, instead of after the builds.
# scripts/install-deps.sh runs it; so does scripts/fuzz.sh on its own.
set -euo pipefail
cxx=${FUZZ_CXX:-clang++}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz toolchain: $cxx not found (scripts/install-deps.sh installs clang)" >&2
  exit 1
fi
major=$("$cxx" -dumpversion | cut -d. -f1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/probe.cpp" <<'CPP'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
CPP
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$work/probe.cpp" -o "$work/probe" 2>"$work/err"; then
  echo "fuzz toolchain: $cxx (version $major) cannot link a libFuzzer program with ASan and UBSan;" \
    "its runtimes are in the Debian package libclang-rt-$major-dev" >&2
  grep -m 3 -E 'cannot find|error' "$work/err" >&2 || true
  exit 1
fi
if ! "$work/probe" -runs=1 >"$work/run" 2>&1; then
  echo "fuzz toolchain: a libFuzzer program built by $cxx (version $major) does not run:" >&2
  tail -n 5 "$work/run" >&2
  exit 1
fi

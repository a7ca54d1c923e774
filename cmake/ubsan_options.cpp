// Linked into every program of the sanitizer build: the UBSan runtime reads
// these defaults before UBSAN_OPTIONS, so the suppressions apply however the
// program is started (test runner, a test's child process, by hand).
extern "C" const char* __ubsan_default_options() { return "suppressions=" TAVRIN_UBSAN_SUPPRESSIONS; }

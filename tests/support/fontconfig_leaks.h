#pragma once

// For the tests that draw text through fontconfig: it keeps part of the configuration it parsed
// until the process ends, which LeakSanitizer would count against the test. Included by one
// source file of each such test program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

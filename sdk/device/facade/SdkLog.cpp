/*
 * Formats a diagnostic line, cut to 1023 characters, and writes it to stderr with a newline only
 * when absent.
 */
#include "sdk/device/facade/SdkLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void sdkLog(const char* fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    const size_t n = std::strlen(line);
    std::fprintf(stderr, (n > 0 && line[n - 1] == '\n') ? "%s" : "%s\n", line);
}

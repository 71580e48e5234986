#include "sdk/base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void kryLog(LogTag /*tag*/, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    const char* line = buf;
    std::string longLine;
    if (static_cast<size_t>(n) >= sizeof buf) {
        longLine.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(longLine.data(), longLine.size(), fmt, again);
        line = longLine.c_str();
    }
    va_end(again);
    // One write per line, so lines of different threads don't interleave.
    std::fprintf(stderr, (n > 0 && line[n - 1] == '\n') ? "%s" : "%s\n", line);
}

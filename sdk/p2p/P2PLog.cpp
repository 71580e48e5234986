/*
 * Formats a printf-style line, cut to 511 characters, and writes it to stderr.
 */
#include "sdk/p2p/P2PLog.h"

#include <cstdarg>
#include <cstdio>

void p2pLog(const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "%s\n", line);
}

/*
 * Forwards printf-style text to stderr as given, adding no prefix or newline.
 */
#include "sdk/net/NetLog.h"

#include <cstdarg>
#include <cstdio>

void netLog(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

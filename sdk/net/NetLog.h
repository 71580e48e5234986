// Diagnostic lines of the network layer, written to the console (stderr). Internal to sdk/net.
#pragma once

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void netLog(const char* fmt, ...);

// Diagnostic lines of the registry and the facade, written to the console (stderr).
#pragma once

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void sdkLog(const char* fmt, ...);

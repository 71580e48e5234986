// Diagnostic lines of the control and media connections, written to the console (stderr).
#pragma once

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void channelLog(const char* fmt, ...);

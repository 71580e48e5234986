// Diagnostic lines of the P2P client, written to the console (stderr). Internal to sdk/p2p.
#pragma once

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void p2pLog(const char* fmt, ...);

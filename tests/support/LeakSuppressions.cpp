// What LeakSanitizer must not report in the test programs (linked in by name in sanitizer builds).
//
// OpenSSL keeps per-thread state (the thread's error queue, its random generators) from a thread's
// first use until the thread ends. The program's pooled worker threads (ONVIF calls, keychain
// encryption, HTTPS through libcurl) may still be alive, or ending, when a test program exits, and
// LeakSanitizer then reported that state as leaked in some runs. The functions named below only
// ever allocate that per-thread state, never an object handed to the caller, so a leak of ours
// cannot hide behind them.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:ERR_set_mark\n"
           "leak:ERR_new\n"
           "leak:ERR_clear_error\n"
           "leak:ERR_get_error\n"
           "leak:ERR_peek_error\n"
           "leak:ERR_peek_last_error\n"
           "leak:RAND_get0_public\n"
           "leak:RAND_get0_private\n";
}

// What LeakSanitizer must not report in the test programs (linked in by name in sanitizer builds).
//
// OpenSSL keeps per-thread state (the thread's error queue, its random generators) from a thread's
// first use until the thread ends. The program's pooled worker threads (ONVIF calls, keychain
// encryption, HTTPS through libcurl) may still be alive, or ending, when a test program exits, and
// LeakSanitizer then reported that state as leaked in some runs. The functions named below only
// ever allocate that per-thread state, never an object handed to the caller, so a leak of ours
// cannot hide behind them.
//
// A thread's state is freed when the thread ends, through a thread-local key that OpenSSL's own exit
// handler deletes. A pooled worker that ended after that handler ran (while the test program was
// exiting) left its state behind unfreed, with nothing pointing at it: a leak whose stack stops in
// libcrypto's allocator (libcrypto keeps no frame pointers), which the names below can't match
// (904 bytes: the thread's error queue). So the test programs keep OpenSSL's key, and its state,
// until the process is gone: no exit handler.
#include <openssl/crypto.h>

namespace {
[[maybe_unused]] const int kOpenSslWithoutExitHandler = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
} // namespace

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

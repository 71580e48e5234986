// MD5 message digest (RFC 1321): a plain module over a caller-owned context.
//   md5_context ctx;
//   md5_init(&ctx);
//   md5_update(&ctx, data, len);   // any number of times, any lengths
//   md5_final(&ctx, digest);       // 16 bytes
// The challenge-response login hashes user name, challenge and password joined without separators;
// md5_login_digest does exactly that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct md5_context {
    uint32_t state[4];  // A, B, C, D
    uint64_t count;     // bytes hashed so far
    uint8_t buffer[64]; // partial block
};

void md5_init(md5_context* ctx);
void md5_update(md5_context* ctx, const void* data, size_t len);
// Writes the 16-byte digest; the context must be initialised again before reuse.
void md5_final(md5_context* ctx, uint8_t digest[16]);

// One-shot digest of a buffer.
void md5_digest(const void* data, size_t len, uint8_t digest[16]);
// The same, as 32 lower-case hex digits (HTTP and RTSP Digest answers, the peers' identities).
std::string md5_hex(const void* data, size_t len);
inline std::string md5_hex(const std::string& text) { return md5_hex(text.data(), text.size()); }

// Digest of user ‖ challenge ‖ password (no separators, no terminators), as the login sends it.
// A null text counts as empty.
void md5_login_digest(const char* user, const char* challenge, const char* password, uint8_t digest[16]);

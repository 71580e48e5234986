// MD5 after RFC 1321, written for this SDK: 64-byte blocks, little-endian words, four rounds of
// sixteen steps each.
#include "sdk/base/Md5.h"

#include <cstring>
#include <initializer_list>

namespace {

// c is always between 4 and 23 here, the range of kShift, so neither shift is by 0 or by 32.
inline uint32_t rotl(uint32_t x, int c) {
    return (x << c) | (x >> (32 - c));
}

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Per-step shift amounts and sine-derived constants (T[i] = floor(2^32 * |sin(i + 1)|)).
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Mixes one 64-byte block into state. It reads sixteen little-endian words, runs 64 steps whose
// function and word order change every sixteen steps, then adds the four results to the previous
// state.
void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load_le32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // In round two, step 16 reads word (81 & 15) = 1 and step 17 reads word (86 & 15) = 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[i]);
        // The four words rotate: a takes d, d takes c, c takes b, and b takes the new value.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void md5_init(md5_context* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void md5_update(md5_context* ctx, const void* data, size_t len) {
    if (len == 0) return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // The number of bytes already waiting in buffer, taken from count mod 64.
    size_t used = size_t(ctx->count & 63);
    // count grows before the bytes are hashed, so md5_final always sees the total length.
    ctx->count += len;

    if (used) {
        size_t take = 64 - used;
        // Input too short to complete the block only fills the buffer further.
        if (len < take) {
            std::memcpy(ctx->buffer + used, in, len);
            return;
        }
        std::memcpy(ctx->buffer + used, in, take);
        transform(ctx->state, ctx->buffer);
        in += take;
        len -= take;
    }
    // Whole blocks are hashed straight from the caller's data without being copied.
    for (; len >= 64; in += 64, len -= 64)
        transform(ctx->state, in);
    if (len) std::memcpy(ctx->buffer, in, len);
}

void md5_final(md5_context* ctx, uint8_t digest[16]) {
    // The bit count is taken before the padding bytes below raise count.
    uint64_t bits = ctx->count * 8;
    size_t used = size_t(ctx->count & 63);

    // Padding: one 0x80 byte, zeros up to 56 mod 64, then the bit count (64-bit little-endian).
    uint8_t pad[72] = {0x80};
    // For example, used 50 gives 6 bytes, ending at 56, and used 60 gives 60, which fills this
    // block and reaches 56 in the next. The most is 64, at used 56, which pad's 72 bytes hold.
    size_t padLen = (used < 56) ? (56 - used) : (120 - used);
    uint8_t lenBytes[8];
    for (int i = 0; i < 8; ++i)
        lenBytes[i] = uint8_t(bits >> (8 * i));
    md5_update(ctx, pad, padLen);
    // After these 8 bytes count is a multiple of 64, so the last block has been hashed and state
    // holds the digest.
    md5_update(ctx, lenBytes, 8);

    for (int i = 0; i < 4; ++i)
        store_le32(digest + 4 * i, ctx->state[i]);
    std::memset(ctx, 0, sizeof *ctx);
}

void md5_digest(const void* data, size_t len, uint8_t digest[16]) {
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, len);
    md5_final(&ctx, digest);
}

std::string md5_hex(const void* data, size_t len) {
    uint8_t d[16];
    md5_digest(data, len, d);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (uint8_t b : d) {
        // The high nibble comes first, so byte 0x3a becomes "3a".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void md5_login_digest(const char* user, const char* challenge, const char* password, uint8_t digest[16]) {
    md5_context ctx;
    md5_init(&ctx);
    // Hashing the three parts in turn equals hashing their concatenation.
    for (const char* part : {user, challenge, password})
        if (part) md5_update(&ctx, part, std::strlen(part));
    md5_final(&ctx, digest);
}

/*
 * Converts between bytes and padded base64 text over the 64-character alphabet below, where each
 * character's index is its 6-bit value. Encoding packs every 3 bytes into 24 bits and writes four
 * characters, padding a final 1 or 2 bytes with "==" or "=". Decoding reverses this and returns
 * nothing for any length, character or padding placement it does not accept.
 */
#include "platform/runtime/Base64.h"

#include <cstdint>

namespace rt {

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string base64Encode(const std::string& in) {
    std::string out;
    size_t i = 0;
    // Bytes are read through uint8_t so that chars above 0x7F do not sign-extend into the high
    // bits.
    auto b = [&](size_t k) { return uint32_t(uint8_t(in[k])); };
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = b(i) << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(const std::string& in) {
    // Empty input passes this check and decodes to an empty string.
    if (in.size() % 4 != 0) return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + k];
            // '=' counts as padding only in the third or fourth place of the last group. Once
            // padding has started, a later non-'=' character is refused, so "AA=A" fails.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return std::nullopt;
                v[k] = val(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += char(w >> 16);
        // One pad drops the group's last byte; two pads drop its last two.
        if (pad < 2) out += char((w >> 8) & 0xFF);
        if (pad < 1) out += char(w & 0xFF);
    }
    return out;
}


} // namespace rt

/*
 * Reads WWW-Authenticate values into Challenge records, ranks them, and builds the Authorization
 * value that answers the chosen one. parseChallenges hands each value to parseValue, where each
 * scheme token opens a new Challenge and the auth-params after it fill that one. chooseChallenge
 * keeps the highest-ranked answerable challenge. authorization then sends Basic to a base64 of
 * user:password and everything else to the Digest builder, which hashes with md5Hex or, through
 * libavutil, sha256Hex. No function keeps state between calls.
 */
#include "sdk/kinds/mjpeg/HttpAuth.h"

#include "sdk/base/Md5.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

namespace mjpeg {

namespace {

// Token characters: letters, digits and the listed punctuation; any other character ends a token.
bool tchar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// ASCII lowercase; the unsigned char cast keeps bytes above 127 from reaching tolower as negative
// values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool sameWord(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Reads the auth-params and schemes of one header value into `out`.
void parseValue(std::string_view v, std::vector<Challenge>& out) {
    // i is the read position; current is the challenge most recently opened in this value, so
    // auth-params before any scheme in a value are dropped rather than joined to an earlier
    // value's challenge.
    size_t i = 0;
    Challenge* current = nullptr;
    auto skipSpace = [&] {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    };
    while (i < v.size()) {
        skipSpace();
        // Empty list elements, as in "Basic,,Digest", are skipped.
        if (i < v.size() && v[i] == ',') {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < v.size() && tchar(v[i])) ++i;
        // Reading stops at a character that can't start a token, such as a stray quote; challenges
        // already pushed stay in the list.
        if (i == start) return; // not a token: the rest can't be read
        const std::string_view token = v.substr(start, i - start);
        skipSpace();
        // A token followed by '=' is an auth-param; otherwise it is a scheme name that starts a
        // new challenge.
        if (i < v.size() && v[i] == '=') {
            ++i;
            skipSpace();
            std::string value;
            // Quoted-string: a backslash takes the next character literally, so realm="a\"b" gives
            // a"b.
            if (i < v.size() && v[i] == '"') {
                ++i;
                bool closed = false;
                while (i < v.size()) {
                    char c = v[i++];
                    if (c == '\\' && i < v.size()) c = v[i++];
                    else if (c == '"') {
                        closed = true;
                        break;
                    }
                    value.push_back(c);
                }
                // An unterminated quote ends the reading of this value.
                if (!closed) return;
            } else {
                // An unquoted value also takes '/' and '=', so nonce=abc== is read whole.
                const size_t vs = i;
                while (i < v.size() && (tchar(v[i]) || v[i] == '/' || v[i] == '=')) ++i;
                value.assign(v.substr(vs, i - vs));
            }
            if (!current) continue;
            // Names match in any case and unknown ones are ignored; values of known ones are kept
            // as sent.
            const std::string name = lower(token);
            if (name == "realm") current->realm = value;
            else if (name == "nonce") current->nonce = value;
            else if (name == "opaque") current->opaque = value;
            else if (name == "stale") current->stale = sameWord(value, "true");
            else if (name == "userhash") current->userhash = sameWord(value, "true");
            else if (name == "algorithm") {
                const std::string a = lower(value);
                // Any other algorithm name gives Unknown, which answerable() refuses; a challenge
                // with no algorithm parameter keeps the default Md5.
                current->algorithm = a == "md5"            ? Challenge::Algorithm::Md5
                                     : a == "md5-sess"     ? Challenge::Algorithm::Md5Sess
                                     : a == "sha-256"      ? Challenge::Algorithm::Sha256
                                     : a == "sha-256-sess" ? Challenge::Algorithm::Sha256Sess
                                                           : Challenge::Algorithm::Unknown;
            } else if (name == "qop") {
                // qop is a comma-separated list: qop="auth-int, auth" sets qopAuth, while
                // qop="auth-int" leaves only qopOffered.
                current->qopOffered = true;
                size_t p = 0;
                // The <= examines the word after the last comma; p = q + 1 then passes the end and
                // stops the loop, even for an empty value.
                while (p <= value.size()) {
                    size_t q = value.find(',', p);
                    if (q == std::string::npos) q = value.size();
                    std::string_view word = std::string_view(value).substr(p, q - p);
                    while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
                    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
                    if (sameWord(word, "auth")) current->qopAuth = true;
                    p = q + 1;
                }
            }
            continue;
        }
        // A new challenge: its scheme, then (token68 or) auth-params.
        Challenge c;
        // Other schemes stay Other but still get an entry, so their auth-params don't land on the
        // previous challenge.
        if (sameWord(token, "basic")) c.scheme = Challenge::Scheme::Basic;
        else if (sameWord(token, "digest")) c.scheme = Challenge::Scheme::Digest;
        out.push_back(std::move(c));
        // Points into out; the next push_back may move the elements, and it also resets current.
        current = &out.back();
        // A token68 (Negotiate abc==) stands alone before the next comma.
        const size_t t = i;
        while (i < v.size() && (tchar(v[i]) || v[i] == '/')) ++i;
        // e passes any '=' padding after the run, and after passes the spaces following it.
        size_t e = i;
        while (e < v.size() && v[e] == '=') ++e;
        size_t after = e;
        while (after < v.size() && (v[after] == ' ' || v[after] == '\t')) ++after;
        // Only a run followed by the end or a comma is a token68: "Negotiate abc==" skips "abc==",
        // but in "Digest realm=x" the run "realm" is followed by "x", so i goes back to t and
        // realm is read as a parameter.
        if (i > t && (after == v.size() || v[after] == ',') && (e > i || after == v.size() || v[after] == ','))
            i = after; // a token68, ignored
        else
            i = t;
    }
}

// Two lowercase hex digits per byte, high nibble first: 0xAB gives "ab".
std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t k = 0; k < n; ++k) s.push_back(digits[d[k] >> 4]), s.push_back(digits[d[k] & 15]);
    return s;
}

// The quoted-string form of a value (RFC 7230: backslash before '"' and '\').
std::string quoted(std::string_view v) {
    std::string s = "\"";
    for (char c : v) {
        // For example a"b becomes "a\"b".
        if (c == '"' || c == '\\') s.push_back('\\');
        s.push_back(c);
    }
    s.push_back('"');
    return s;
}

} // namespace

// Basic can always be answered; Digest needs a nonce, a known algorithm and no userhash.
bool Challenge::answerable() const {
    if (scheme == Scheme::Basic) return true;
    if (scheme != Scheme::Digest) return false;
    if (nonce.empty() || algorithm == Algorithm::Unknown || userhash) return false;
    if (qopOffered && !qopAuth) return false; // auth-int only
    // The session forms need the client nonce, which only a qop answer carries.
    if (!qopOffered && (algorithm == Algorithm::Md5Sess || algorithm == Algorithm::Sha256Sess)) return false;
    return true;
}

// Each value is read on its own and its challenges are appended in order; a value longer than
// kMaxChallengeText is skipped whole.
std::vector<Challenge> parseChallenges(const std::vector<std::string>& values) {
    std::vector<Challenge> out;
    for (const auto& v : values)
        if (v.size() <= kMaxChallengeText) parseValue(v, out);
    return out;
}

std::optional<Challenge> chooseChallenge(const std::vector<Challenge>& challenges) {
    // 0 for unanswerable, 1 for Basic, 2 for Digest MD5 or MD5-sess, 3 for Digest SHA-256 or
    // SHA-256-sess.
    auto rank = [](const Challenge& c) {
        if (!c.answerable()) return 0;
        if (c.scheme == Challenge::Scheme::Basic) return 1;
        const bool sha = c.algorithm == Challenge::Algorithm::Sha256 || c.algorithm == Challenge::Algorithm::Sha256Sess;
        return sha ? 3 : 2;
    };
    const Challenge* best = nullptr;
    for (const auto& c : challenges)
        if (rank(c) > 0 && (!best || rank(c) > rank(*best))) best = &c;
    if (!best) return std::nullopt;
    // Returns a copy, so the result outlives the vector.
    return *best;
}

std::string md5Hex(std::string_view text) { return md5_hex(text.data(), text.size()); }

std::string sha256Hex(std::string_view text) {
    // The libavutil context is released with av_free on every return; if allocation fails the
    // result is an empty string.
    std::unique_ptr<AVSHA, void (*)(void*)> ctx(av_sha_alloc(), av_free);
    if (!ctx) return {};
    uint8_t d[32];
    // 256 bits gives a 32-byte digest, which is 64 hex characters.
    av_sha_init(ctx.get(), 256);
    av_sha_update(ctx.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    av_sha_final(ctx.get(), d);
    return hex(d, sizeof d);
}

std::string base64(std::string_view bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    // Four characters for every three bytes, rounded up: 4 bytes reserve 8.
    s.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Each whole 3-byte group makes 24 bits, read as four 6-bit indexes into the table.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        s += table[v >> 18], s += table[(v >> 12) & 63], s += table[(v >> 6) & 63], s += table[v & 63];
    }
    // One byte left gives two characters and "==": "M" gives "TQ==".
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        s += table[v >> 18], s += table[(v >> 12) & 63], s += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        s += table[v >> 18], s += table[(v >> 12) & 63], s += table[(v >> 6) & 63], s += '=';
    }
    return s;
}

// User "a" and password "b" give "Basic YTpi"; a ':' inside the user is sent as it is.
std::string basicAuthorization(std::string_view user, std::string_view password) {
    std::string pair(user);
    pair += ':';
    pair += password;
    return "Basic " + base64(pair);
}

std::string digestAuthorization(const Challenge& c, std::string_view method, std::string_view uri,
                                std::string_view user, std::string_view password, std::string_view cnonce,
                                unsigned nonceCount) {
    // sha selects the hash for every step and sess selects the re-hash of HA1.
    const bool sha = c.algorithm == Challenge::Algorithm::Sha256 || c.algorithm == Challenge::Algorithm::Sha256Sess;
    const bool sess = c.algorithm == Challenge::Algorithm::Md5Sess || c.algorithm == Challenge::Algorithm::Sha256Sess;
    auto H = [sha](const std::string& s) { return sha ? sha256Hex(s) : md5Hex(s); };
    // HA1 = H(user:realm:password).
    std::string a1 = std::string(user) + ':' + c.realm + ':' + std::string(password);
    std::string ha1 = H(a1);
    // The -sess forms re-hash HA1 with the nonce and the client nonce, which is why answerable()
    // refuses them when the server offered no qop.
    if (sess) ha1 = H(ha1 + ':' + c.nonce + ':' + std::string(cnonce));
    const std::string ha2 = H(std::string(method) + ':' + std::string(uri));
    char nc[16];
    // Eight lowercase hex digits: nonceCount 1 gives "00000001", and 26 gives "0000001a".
    std::snprintf(nc, sizeof nc, "%08x", nonceCount);
    // With qop the response is H(HA1:nonce:nc:cnonce:auth:HA2); without it, H(HA1:nonce:HA2).
    const std::string response = c.qopOffered ? H(ha1 + ':' + c.nonce + ':' + nc + ':' + std::string(cnonce) + ":auth:" + ha2)
                                              : H(ha1 + ':' + c.nonce + ':' + ha2);
    // The algorithm name is sent back in a fixed case whatever case the server used, so "md5" is
    // answered as "MD5".
    const char* algorithm = c.algorithm == Challenge::Algorithm::Md5        ? "MD5"
                            : c.algorithm == Challenge::Algorithm::Md5Sess  ? "MD5-sess"
                            : c.algorithm == Challenge::Algorithm::Sha256   ? "SHA-256"
                                                                            : "SHA-256-sess";
    // String parameters go through quoted(); algorithm, qop and nc are sent unquoted.
    std::string h = "Digest username=" + quoted(user) + ", realm=" + quoted(c.realm) + ", nonce=" + quoted(c.nonce) +
                    ", uri=" + quoted(uri) + ", algorithm=" + algorithm + ", response=" + quoted(response);
    // opaque is echoed only when the server sent one.
    if (!c.opaque.empty()) h += ", opaque=" + quoted(c.opaque);
    // qop, nc and cnonce are added only when the server offered qop, matching the response formula
    // above.
    if (c.qopOffered) h += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + quoted(cnonce);
    return h;
}

std::string authorization(const Challenge& c, std::string_view method, std::string_view uri, std::string_view user,
                          std::string_view password, std::string_view cnonce, unsigned nonceCount) {
    // Any scheme other than Basic takes the Digest path; method, uri, cnonce and the count only
    // matter there.
    if (c.scheme == Challenge::Scheme::Basic) return basicAuthorization(user, password);
    return digestAuthorization(c, method, uri, user, password, cnonce, nonceCount);
}

} // namespace mjpeg

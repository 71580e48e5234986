// HTTP authentication for MJPEG cameras: the challenges of a 401 answer's WWW-Authenticate headers
// and the Authorization header that answers one. Basic (user and password in base64) and Digest
// with MD5 or SHA-256 (and their "-sess" forms), with qop "auth" or, from servers of the older
// digest, no qop at all. A challenge that offers only "auth-int", a userhash, or an algorithm
// other than those is not one we can answer.
//
// A core without sockets or clocks: the client passes the method, the request target, the
// client nonce and the nonce count in, so tests check the results against known answers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mjpeg {

// A WWW-Authenticate value longer than this is not read (its challenges are ignored).
inline constexpr size_t kMaxChallengeText = 4096;

struct Challenge {
    enum class Scheme { Basic, Digest, Other };
    enum class Algorithm { Md5, Md5Sess, Sha256, Sha256Sess, Unknown };
    Scheme scheme = Scheme::Other;
    std::string realm;
    // Digest only.
    std::string nonce;
    std::string opaque;
    Algorithm algorithm = Algorithm::Md5;
    bool qopOffered = false; // the server named qop values
    bool qopAuth = false;    // "auth" among them
    bool stale = false;
    bool userhash = false;

    // We can build an answer to it.
    bool answerable() const;
};

// Every challenge of the WWW-Authenticate values (one per header line), in their order; what
// can't be read is left out.
std::vector<Challenge> parseChallenges(const std::vector<std::string>& values);

// The strongest challenge we can answer: Digest SHA-256, then Digest MD5, then Basic.
std::optional<Challenge> chooseChallenge(const std::vector<Challenge>& challenges);

// "Basic base64(user:password)".
std::string basicAuthorization(std::string_view user, std::string_view password);

// "Digest username=..., response=..." for `method` and `uri` (the request target), with the
// client nonce and the count of requests made with this nonce (1 for the first).
std::string digestAuthorization(const Challenge& c, std::string_view method, std::string_view uri,
                                std::string_view user, std::string_view password, std::string_view cnonce,
                                unsigned nonceCount);

// The Authorization header value for the challenge (Basic or Digest).
std::string authorization(const Challenge& c, std::string_view method, std::string_view uri, std::string_view user,
                          std::string_view password, std::string_view cnonce, unsigned nonceCount);

// Lowercase hex of a hash of `text`: MD5 or SHA-256.
std::string md5Hex(std::string_view text);
std::string sha256Hex(std::string_view text);

std::string base64(std::string_view bytes);

} // namespace mjpeg

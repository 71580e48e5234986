// A standard camera's stream address: rtsp://[user[:password]@]host[:port]/path (or rtsps://).
// Parsing is strict and bounded, so that what a user typed can never reach libavformat as anything
// but one stream address: no blanks or control bytes, a host name or address, a port 1-65535.
//
// Credentials travel apart from the address: the address that is shown, stored and logged never
// holds them (withoutCredentials), and only the URL handed to libavformat (connectUrl) carries
// them, percent-encoded. That URL is never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace camera {

inline constexpr size_t kMaxAddressLength = 2048;
// libavformat keeps "user:password" (percent-encoded) in 127 bytes.
inline constexpr size_t kMaxEncodedCredentials = 127;
inline constexpr int kDefaultRtspPort = 554;
inline constexpr int kDefaultRtspsPort = 322;

struct StreamAddress {
    bool tls = false;     // rtsps://
    std::string host;     // name or IPv4 address; an IPv6 address without its brackets
    int port = 0;         // 0: the scheme's default
    std::string path;     // from its first '/' on (query included); "/" when the address has none
    std::string user;     // percent-decoded, from the address itself
    std::string password; // percent-decoded, from the address itself
    bool hasCredentials = false;

    int portOrDefault() const { return port ? port : tls ? kDefaultRtspsPort : kDefaultRtspPort; }
};

// The address as typed (surrounding blanks are ignored); nothing when it is not a stream address.
std::optional<StreamAddress> parseStreamAddress(std::string_view typed);

// scheme://host[:port]/path: what may be shown, stored and logged.
std::string withoutCredentials(const StreamAddress& a);

// The URL for libavformat: the address with `user` and `password` percent-encoded in front of
// the host (no credentials when both are empty). Nothing when they can't be carried: a user with a
// ':' (the server would read the rest as the password) or credentials longer than libavformat
// keeps.
std::optional<std::string> connectUrl(const StreamAddress& a, const std::string& user, const std::string& password);

// Percent-encoding of everything but the unreserved characters (letters, digits, "-._~").
std::string percentEncode(std::string_view text);

} // namespace camera

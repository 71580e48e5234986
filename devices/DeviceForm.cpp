/*
 * Turns trial-login and camera-trial result codes into message keys, takes the host out of a
 * stream address, breaks a certificate fingerprint into lines, resolves a host name to its first
 * IPv4 address, reads the device text of a QR code and picks a default device name. The functions
 * share no state and can be called from any order. `clockNotSetMessage` builds on
 * `cameraStatusMessage`, and `DeviceQRCode::parse` uses the two file-local helpers `between` and
 * `printable`.
 */
#include "devices/DeviceForm.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

namespace devform {

// Any positive result is a success. Zero and every negative code get a key, and any code not
// listed falls to "alertMsg5".
std::optional<std::string> verifyStatusMessage(int result) {
    if (result > 0) return std::nullopt;
    switch (result) {
    case -21: return std::string("alertMsg14");
    case -22: return std::string("alertMsg15");
    case -23: return std::string("alertMsg36");
    case -24: return std::string("alertMsg37");
    default: return std::string("alertMsg5");  // no connection, no answer, or an unknown refusal
    }
}

// The same rule as the trial-login table: zero counts as a failure, and any unlisted code gives
// "cam_alertUnreachable".
std::optional<std::string> cameraStatusMessage(int result) {
    if (result > 0) return std::nullopt;
    switch (result) {
    case -12: return std::string("cam_alertNoAnswer");
    case -21: return std::string("cam_alertRefused");
    case -41: return std::string("cam_alertNotFound");
    case -42: return std::string("cam_alertCodec");
    case -43: return std::string("cam_alertBadAddress");
    case -44: return std::string("cam_alertCertificate");
    case -46: return std::string("cam_alertNotOnvif");
    case -47: return std::string("cam_alertNoProfile");
    case -48: return std::string("cam_alertClock");
    case -51: return std::string("cam_noVideo");
    case -52: return std::string("cam_alertRefusesBoth"); // the screen names a forced transport
    case -53: return std::string("cam_alertOtherHost");
    case -54: return std::string("cam_alertBadAnswer");
    case -56: return std::string("cam_alertTooLarge");
    default: return std::string("cam_alertUnreachable");  // refused connection, no route, reset
    }
}

std::string clockNotSetMessage(int result) {
    // A refusal (-21) and kClockOffset share one key. Any other failure gets the camera trial's
    // own key. A positive result has no camera message, so it also falls back to
    // "cam_alertClockNotSet".
    if (result == -21 || result == kClockOffset) return "cam_alertClockNotSet";
    return cameraStatusMessage(result).value_or("cam_alertClockNotSet");
}

std::string hostOfAddress(const std::string& address) {
    const auto scheme = address.find("://");
    if (scheme == std::string::npos) return "";
    std::string auth = address.substr(scheme + 3);
    // Cutting at the first of "/?#" before looking for '@' keeps an '@' in the path or query from
    // being read as credentials. Taking the last '@' skips any '@' inside the user part.
    auth = auth.substr(0, auth.find_first_of("/?#"));
    if (const auto at = auth.rfind('@'); at != std::string::npos) auth = auth.substr(at + 1);
    if (!auth.empty() && auth.front() == '[') {
        const auto close = auth.find(']');
        return close == std::string::npos ? "" : auth.substr(1, close - 1);
    }
    return auth.substr(0, auth.find(':'));
}

// Every eighth colon becomes a newline. For 32 pairs (31 colons), colons 8, 16 and 24 break,
// giving four lines of eight pairs. Text without colons comes back unchanged.
std::string fingerprintLines(const std::string& fingerprint) {
    std::string out;
    int pairs = 0;
    for (char c : fingerprint) {
        if (c == ':' && ++pairs % 8 == 0) c = '\n';
        out += c;
    }
    return out;
}

std::optional<std::string> domainToIPAddress(const std::string& host) {
    // 253 is the longest host name the check lets through. Any byte outside 0x21..0x7e, the space
    // included, stops the function before the resolver is called.
    if (host.empty() || host.size() > 253) return std::nullopt;
    for (unsigned char c : host)
        if (c < 0x21 || c > 0x7e) return std::nullopt;  // not plain ASCII: no lookup
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // A non-zero getaddrinfo result or an empty list gives nothing, and there is no list to free
    // on that path.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
    std::optional<std::string> out;
    // Takes the first IPv4 entry that inet_ntop can turn into text; any later entries are ignored.
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN] = {};
        auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
            out = std::string(buf);
            break;
        }
    }
    // The list is freed whether or not an entry was converted.
    freeaddrinfo(res);
    return out;
}

namespace {

// The text between the end of the first `open` and the first `close` after it; nothing when the
// two markers are not both there in that order.
std::optional<std::string> between(const std::string& text, const std::string& open, const std::string& close) {
    // The search for `close` starts after `open`, so a `close` that comes earlier does not count.
    // For example, ("x;;uuid:AB;;pwd:p", ";;uuid:", ";;pwd:") gives "AB".
    const size_t a = text.find(open);
    if (a == std::string::npos) return std::nullopt;
    const size_t start = a + open.size();
    const size_t b = text.find(close, start);
    if (b == std::string::npos) return std::nullopt;
    return text.substr(start, b - start);
}

bool printable(const std::string& s) {
    // Only control bytes below 0x20 and DEL fail. Bytes above 0x7f pass, and an empty string
    // passes.
    return std::none_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<DeviceQRCode> DeviceQRCode::parse(const std::string& text) {
    // The size check comes first, so the marker searches never run over more than kMaxText bytes.
    if (text.size() > kMaxText) return std::nullopt;
    // Trace of "X;;uuid:ABC;;pwd:s1;;chn:4": the UID is "ABC" and the password is "s1". Trace of
    // "X;;uuid:ABC;;pwd:s1": there is no ";;chn:", so the password comes out empty, not "s1".
    auto uuid = between(text, ";;uuid:", ";;pwd:");
    if (!uuid || uuid->empty()) return std::nullopt;
    // Codes of devices without a password may stop after ";;pwd:": the password is then empty.
    const std::string pwd = between(text, ";;pwd:", ";;chn:").value_or("");
    if (uuid->size() > kMaxUuid || pwd.size() > kMaxPassword) return std::nullopt;
    if (!printable(*uuid) || !printable(pwd)) return std::nullopt;
    return DeviceQRCode{*uuid, pwd};
}

// Numbering starts after the list's count. For {"Device 01", "Device 03"}, n starts at 3; "Device
// 03" is taken, so the result is "Device 04". %02zu only pads to two digits, so 100 and above
// print all their digits.
std::string defaultDeviceName(const std::vector<std::string>& listedNames) {
    auto nameOf = [](size_t n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Device %02zu", n);
        return std::string(buf);
    };
    // At most one step per listed name: the loop ends.
    size_t n = listedNames.size() + 1;
    while (std::find(listedNames.begin(), listedNames.end(), nameOf(n)) != listedNames.end()) ++n;
    return nameOf(n);
}

} // namespace devform

// HTTP(S) for the ONVIF client, on libcurl: SOAP posts and picture downloads, each with its own
// deadline, answers bounded in size, HTTP digest when the camera asks for it, certificate checks on
// by default (or the one certificate, or public key, a user trusted for a camera with a
// self-signed certificate), and a cancel that ends every transfer at once (a transfer waiting on a
// silent camera included: it is woken, not polled).
//
// Connections are kept open between requests: one after another, requests go over the same
// connection (one TLS handshake for a camera's whole session, not one a request). Requests made
// at the same time each take a connection of their own; at most two idle ones are kept.
//
// The certificate a camera shows is read during the handshake: a refused one's SHA-256 fingerprint
// comes back with the TlsFailure (Error::certificate), before anything of the request was sent.
#pragma once

#include "OnvifTypes.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace onvif {

struct HttpOptions {
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds timeout{10000};  // whole transfer, unless a call gives its own
    bool verifyTls = true;
    // A camera with a self-signed certificate: its public key's SHA-256 in base64 ("sha256//..."
    // form accepted too). When set, the certificate chain isn't checked, but the key must match.
    std::string trustedKeySha256;
    // A certificate the user trusted for this camera: its SHA-256 fingerprint (as
    // certificateFingerprint() writes it; case and colons don't matter). When set, that certificate
    // alone is accepted (its chain and names aren't checked) and any other is refused.
    std::string trustedCertificate;
    // HTTP authentication: digest, and basic only over HTTPS when allowed.
    std::string user, password;
    bool allowBasicOverTls = false;
};

struct HttpAnswer {
    long status = 0;
    std::string body;
    std::string contentType;
    std::string date;  // the Date header, when sent
    bool digestOffered = false;  // a WWW-Authenticate header asked for HTTP digest
};

class HttpClient {
public:
    explicit HttpClient(HttpOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // POSTs a SOAP envelope. Errors: Unreachable, TlsFailure, Cancelled, TooLarge.
    Error post(const std::string& url, const std::string& action, const std::string& body, size_t maxBytes,
               HttpAnswer& out, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    Error get(const std::string& url, size_t maxBytes, HttpAnswer& out);

    // Ends every transfer now and refuses new ones. Any thread.
    void cancel();
    bool cancelled() const { return m_cancelled; }

    // The IP address the last answered request went to ("" before any): the host the device
    // address named, as it was reached.
    std::string peerAddress() const;

private:
    struct Connection;
    Error perform(const std::string& url, const std::string* body, const std::string& action, size_t maxBytes,
                  HttpAnswer& out, std::chrono::milliseconds timeout);
    Error attempt(const std::string& url, const std::string* body, const std::string& action, size_t maxBytes,
                  HttpAnswer& out, std::chrono::milliseconds timeout, bool digest);
    // An idle connection's handle, or a new one (null when libcurl has none to give).
    std::unique_ptr<Connection> take();
    // Back after a transfer; kept for the next one unless `reusable` is false or enough are idle.
    void giveBack(std::unique_ptr<Connection> c, bool reusable);

    HttpOptions m_options;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_digest{false};  // the camera wants HTTP digest
    mutable std::mutex m_poolLock;      // the fields below
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::vector<Connection*> m_busy;    // in a transfer: woken by cancel()
    std::string m_peerAddress;
};

// The SHA-256 of the public key (base64, the form HttpOptions::trustedKeySha256 takes) of the
// certificate an HTTPS address shows, read without checking it: what a user is asked to trust for
// a camera with a self-signed certificate. Unreachable or TlsFailure when there is none to read.
Result<std::string> certificateKeySha256(const std::string& httpsUrl, std::chrono::milliseconds timeout);

// The SHA-256 fingerprint of a certificate (its DER bytes), as upper-case hexadecimal pairs
// joined by colons ("AB:CD:...", 95 characters), the form certificate viewers show.
std::string certificateFingerprint(const unsigned char* sha256);
// The same fingerprint in one comparable form (upper case, no colons); "" when it isn't 64 hex digits.
std::string normalizedFingerprint(const std::string& fingerprint);

// "scheme://host:port" of an address, "" when it has none.
std::string originOf(const std::string& url);
// The address with its scheme, host and port replaced by `origin`'s (keeps path and query).
std::string withOrigin(const std::string& url, const std::string& origin);
// The address without a user or password in it.
std::string withoutUserInfo(const std::string& url);
// The host of an address or origin ("http://[::1]:80/x" -> "::1"), "" when it has none.
std::string hostOf(const std::string& url);
// Whether two hosts are the same: names alike but for case, addresses alike once written the one
// way (IPv6 with or without brackets, "::1" and "0:0::1").
bool sameHost(const std::string& a, const std::string& b);

}  // namespace onvif

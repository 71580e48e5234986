/*
 * Sends SOAP POSTs and plain GETs over HTTP or HTTPS through libcurl, and offers helpers for
 * certificate fingerprints, key pins and URL origins. A request goes from perform to attempt.
 * attempt takes a Connection (an easy handle in a multi handle of its own) from a small idle pool,
 * sets this transfer's options, drives it through the multi handle so that cancel() can wake it,
 * and keeps the Connection for reuse only after a success. Transfer ties libcurl's callbacks to
 * the caller's HttpAnswer and cancel flag, while TlsCheck carries the trusted fingerprint into
 * OpenSSL's certificate callback and the shown one back out. m_poolLock guards the pool, the busy
 * list and the peer address.
 */
#include "HttpClient.h"

#include "OnvifLibraries.h"
#include "WsSecurity.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace onvif {

namespace {

// The certificate check of a handle's TLS connections: the certificate the user trusted
// (normalized; empty: the usual checks), and the fingerprint of the one the camera showed. It
// belongs to the handle, not to one transfer: the TLS library keeps a pointer to it for as long
// as a connection lasts.
struct TlsCheck {
    // 64 upper-case hex digits from normalizedFingerprint, or empty.
    std::string trusted;
    // The colon-separated form from certificateFingerprint, rewritten at each handshake; it stays
    // empty when no certificate could be hashed.
    std::string shown;
};

// Lives on attempt's stack for one transfer; libcurl gets its address as the data of the body,
// header and progress callbacks.
struct Transfer {
    HttpAnswer* out = nullptr;
    size_t maxBytes = 0;
    // Set by onBody so that attempt can report TooLarge instead of libcurl's write error.
    bool tooLarge = false;
    const std::atomic<bool>* cancelled = nullptr;
};

// Every TLS handshake's certificate check: the fingerprint of the certificate shown is kept; a
// trusted certificate must be that one, otherwise OpenSSL's own chain check decides.
int checkCertificate(X509_STORE_CTX* store, void* user) {
    // Installed with SSL_CTX_set_cert_verify_callback, so it replaces OpenSSL's whole chain
    // verification, and returning 1 accepts the chain. The fingerprint is the SHA-256 of the
    // certificate being verified, taken first so it is there for error messages whatever the
    // outcome.
    auto* t = static_cast<TlsCheck*>(user);
    const OnvifCrypto* crypto = OnvifCrypto::get();
    X509* cert = crypto->X509_STORE_CTX_get0_cert(store);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (cert && crypto->X509_digest(cert, crypto->EVP_sha256(), md, &mdLen) == 1 && mdLen == 32)
        t->shown = certificateFingerprint(md);
    if (t->trusted.empty()) return crypto->X509_verify_cert(store);
    // A match accepts the certificate whatever its chain or name says; a mismatch, or a
    // certificate that couldn't be hashed, is rejected.
    if (!t->shown.empty() && normalizedFingerprint(t->shown) == t->trusted) {
        crypto->X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    crypto->X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

// libcurl's hook on each new TLS context (OpenSSL's): the check above, and with a trusted
// certificate a handshake that fails when the check does.
CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    auto* t = static_cast<TlsCheck*>(user);
    const OnvifSsl* ssl = OnvifSsl::get();
    // Without libssl or libcrypto nothing can be checked: that is fine when nothing is trusted,
    // but a trusted certificate must then fail the handshake, since it can't be told apart from
    // any other.
    if (!ssl || !OnvifCrypto::get()) return t->trusted.empty() ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    // attempt turns libcurl's own peer check off when a certificate is trusted, so this
    // SSL_VERIFY_PEER is what makes a rejection from checkCertificate end the handshake.
    if (!t->trusted.empty()) ssl->SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl->SSL_CTX_set_cert_verify_callback(ctx, checkCertificate, t);
    return CURLE_OK;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    // The cap counts all body bytes of the transfer: with maxBytes 65536 and 65000 bytes received,
    // a further 1000-byte chunk stops it. Returning fewer bytes than were given makes libcurl end
    // the transfer with an error.
    if (t->out->body.size() + len > t->maxBytes) {
        t->tooLarge = true;
        return 0;  // ends the transfer
    }
    t->out->body.append(data, len);
    return len;
}

// Called once per header line, the status line and the blank line included, for every response
// within the transfer. After a 401 and then a 200, the later fields overwrite the earlier ones,
// while digestOffered stays set once it was seen.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    const auto colon = line.find(':');
    // Names of 32 characters or more and values longer than 256 are ignored, which bounds what a
    // camera can put into HttpAnswer.
    if (colon != std::string_view::npos && colon < 32) {
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        if (value.size() <= 256) {
            if (name == "content-type") t->out->contentType = value;
            else if (name == "date") t->out->date = value;
            else if (name == "www-authenticate" && value.size() >= 6 && strncasecmp(value.data(), "Digest", 6) == 0)
                t->out->digestOffered = true;
        }
    }
    return len;
}

// Called regularly during a transfer because attempt sets NOPROGRESS to 0; a non-zero return makes
// libcurl abort the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->cancelled->load() ? 1 : 0;
}

// Idle connections kept for the next requests.
constexpr size_t kMaxIdle = 2;

// libcurl takes a proxy from the environment: then the address a request went to is the proxy's.
bool proxyFromEnvironment() {
    // Any non-empty proxy variable, in either case, counts, and attempt then leaves the peer
    // address as it was.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

}  // namespace

// One transfer at a time: an easy handle in a multi handle of its own, whose connection cache
// keeps the connection open for the next transfer, and whose wait a cancel can wake.
struct HttpClient::Connection {
    const OnvifCurl* lib = nullptr;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // OpenSSL's callback gets this field's address through onSslContext; being a member of a
    // heap-allocated Connection, it stays at that address as long as the handles that use it.
    TlsCheck tls;
    ~Connection() {
        if (easy) lib->curl_easy_cleanup(easy);  // out of the multi handle already
        if (multi) lib->curl_multi_cleanup(multi);  // closes its cached connections
    }
};

HttpClient::HttpClient(HttpOptions options) : m_options(std::move(options)) {}

HttpClient::~HttpClient() {
    // The idle Connections go first, closing their cached connections, before the password is
    // overwritten.
    m_idle.clear();
    // The password is wiped from memory when the client goes.
    std::fill(m_options.password.begin(), m_options.password.end(), '\0');
}

void HttpClient::cancel() {
    // The flag is set before the lock is taken, so every transfer sees it once curl_multi_wakeup
    // makes its curl_multi_poll return.
    m_cancelled = true;
    std::lock_guard<std::mutex> lk(m_poolLock);
    for (Connection* c : m_busy) c->lib->curl_multi_wakeup(c->multi);
    m_idle.clear();  // nothing more goes over them
}

std::string HttpClient::peerAddress() const {
    std::lock_guard<std::mutex> lk(m_poolLock);
    return m_peerAddress;
}

// An idle Connection is reused when there is one; otherwise a new one is made outside the lock. A
// half-made one is freed by its destructor, which skips null handles. Each Connection handed out
// is listed in m_busy until giveBack, so cancel() can wake it.
std::unique_ptr<HttpClient::Connection> HttpClient::take() {
    std::unique_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lk(m_poolLock);
        if (!m_idle.empty()) {
            c = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!c) {
        const OnvifCurl* lib = OnvifCurl::get();
        if (!lib) return nullptr;
        c = std::make_unique<Connection>();
        c->lib = lib;
        c->multi = lib->curl_multi_init();
        c->easy = lib->curl_easy_init();
        if (!c->multi || !c->easy) return nullptr;
    }
    std::lock_guard<std::mutex> lk(m_poolLock);
    m_busy.push_back(c.get());
    return c;
}

void HttpClient::giveBack(std::unique_ptr<Connection> c, bool reusable) {
    std::lock_guard<std::mutex> lk(m_poolLock);
    m_busy.erase(std::remove(m_busy.begin(), m_busy.end(), c.get()), m_busy.end());
    // Kept only after a successful transfer, with no cancel and fewer than kMaxIdle (2) already
    // idle; a third successful one is dropped, and its connection closes.
    if (reusable && !m_cancelled && m_idle.size() < kMaxIdle) m_idle.push_back(std::move(c));
    // Otherwise it goes here, with its connection.
}

Error HttpClient::post(const std::string& url, const std::string& action, const std::string& body, size_t maxBytes,
                       HttpAnswer& out, std::chrono::milliseconds timeout) {
    return perform(url, &body, action, maxBytes, out, timeout);
}

Error HttpClient::get(const std::string& url, size_t maxBytes, HttpAnswer& out) {
    // A timeout of zero makes attempt use the client's default one.
    return perform(url, nullptr, "", maxBytes, out, std::chrono::milliseconds(0));
}

Error HttpClient::perform(const std::string& url, const std::string* body, const std::string& action, size_t maxBytes,
                          HttpAnswer& out, std::chrono::milliseconds timeout) {
    // HTTP digest only once the camera asked for it: libcurl's digest exchange opens with an empty
    // POST, which a camera that checks WS-Security alone would take for a malformed request.
    const bool digest = m_digest.load();
    Error e = attempt(url, body, action, maxBytes, out, timeout, digest);
    // A 401 is a successful transfer (e is empty), so its status is checked here; the retry writes
    // to the same out, which attempt clears first.
    if (!e && !digest && out.status == 401 && !m_options.user.empty() && out.digestOffered) {
        m_digest = true;
        e = attempt(url, body, action, maxBytes, out, timeout, true);
    }
    return e;
}

Error HttpClient::attempt(const std::string& url, const std::string* body, const std::string& action, size_t maxBytes,
                          HttpAnswer& out, std::chrono::milliseconds timeout, bool digest) {
    // out is cleared first, so a failed attempt never leaves an earlier answer's status or body
    // behind.
    out = HttpAnswer{};
    if (m_cancelled) return {ErrorCode::Cancelled, "cancelled"};
    // rfind from position 0 can only match at the start, so this is a prefix test.
    const bool tls = url.rfind("https://", 0) == 0;
    if (!tls && url.rfind("http://", 0) != 0) return {ErrorCode::NotOnvif, "not an http or https address"};
    const OnvifCurl* lib = OnvifCurl::get();
    if (!lib) return {ErrorCode::Unreachable, "libcurl can't be loaded"};
    // A trusted certificate that doesn't normalize to 64 hex digits is refused for https, rather
    // than treated as none, which would fall back to the usual checks.
    const std::string trusted = normalizedFingerprint(m_options.trustedCertificate);
    if (tls && !m_options.trustedCertificate.empty() && trusted.empty())
        return {ErrorCode::TlsFailure, "the trusted certificate's fingerprint is not a SHA-256 one"};
    std::unique_ptr<Connection> conn = take();
    if (!conn) return {ErrorCode::Unreachable, "no HTTP handle"};
    CURL* curl = conn->easy;
    // The options of this transfer alone; the connection cache (in the multi handle) stays.
    lib->curl_easy_reset(curl);
    conn->tls.trusted = trusted;
    conn->tls.shown.clear();
    Transfer t{&out, maxBytes, false, &m_cancelled};
    curl_slist* headers = nullptr;
    if (body) {
        std::string type = "Content-Type: application/soap+xml; charset=utf-8";
        if (!action.empty()) type += "; action=\"" + action + "\"";
        headers = lib->curl_slist_append(headers, type.c_str());
        // An empty "Expect:" keeps libcurl from sending "Expect: 100-continue" and waiting for the
        // server before a larger body.
        headers = lib->curl_slist_append(headers, "Expect:");
        lib->curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl doesn't copy POSTFIELDS, so body has to stay alive until the transfer ends; the
        // caller's string outlives this call.
        lib->curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        lib->curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
    }
    lib->curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib->curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Only http and https, no redirects, and no signals, since this code runs on several threads.
    lib->curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    lib->curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeout.count()));
    lib->curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long((timeout.count() > 0 ? timeout : m_options.timeout).count()));
    lib->curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    lib->curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    lib->curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    lib->curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    lib->curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib->curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    lib->curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // MAXFILESIZE ends a transfer early when the announced length is too large; onBody also
    // catches bodies that announce none.
    lib->curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    if (tls) {
        // The certificate is checked (and its fingerprint read) during the handshake. Without the
        // hook (a libcurl on another TLS library) a trusted certificate can't be told apart: refused.
        const bool hooked = lib->curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onSslContext) == CURLE_OK &&
                            lib->curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &conn->tls) == CURLE_OK;
        // Three ways to trust: a certificate fingerprint checked by the hook, a public-key pin
        // checked by libcurl, or the ordinary chain and host-name checks, which verifyTls can turn
        // off.
        if (!trusted.empty()) {
            if (!hooked) {
                lib->curl_slist_free_all(headers);
                giveBack(std::move(conn), false);
                return {ErrorCode::TlsFailure, "this libcurl can't check a trusted certificate"};
            }
            lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);  // the hook checks it instead
            lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        } else if (!m_options.trustedKeySha256.empty()) {
            std::string pin = m_options.trustedKeySha256;
            // libcurl takes a pin as "sha256//" followed by the base64 digest, which is what
            // certificateKeySha256 returns; a bare digest gets the prefix added.
            if (pin.rfind("sha256//", 0) != 0) pin = "sha256//" + pin;
            lib->curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pin.c_str());
            lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        } else {
            lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, m_options.verifyTls ? 1L : 0L);
            lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, m_options.verifyTls ? 2L : 0L);
        }
    }
    if (digest && !m_options.user.empty()) {
        lib->curl_easy_setopt(curl, CURLOPT_USERNAME, m_options.user.c_str());
        lib->curl_easy_setopt(curl, CURLOPT_PASSWORD, m_options.password.c_str());
        long methods = CURLAUTH_DIGEST;
        // Basic sends the password readably, so it is offered only over TLS and only when the
        // options allow it.
        if (tls && m_options.allowBasicOverTls) methods |= CURLAUTH_BASIC;
        lib->curl_easy_setopt(curl, CURLOPT_HTTPAUTH, methods);
    }

    // The transfer, waiting in the multi handle's poll: a cancel wakes it at once.
    CURLcode rc = CURLE_FAILED_INIT;
    if (lib->curl_multi_add_handle(conn->multi, curl) == CURLM_OK) {
        for (;;) {
            int running = 0;
            // Each turn runs what can run, then collects this handle's result. A cancel leaves rc
            // at CURLE_FAILED_INIT, so the transfer counts as failed and its Connection isn't
            // kept.
            if (lib->curl_multi_perform(conn->multi, &running) != CURLM_OK) break;
            bool done = false;
            int queued = 0;
            while (CURLMsg* m = lib->curl_multi_info_read(conn->multi, &queued))
                if (m->msg == CURLMSG_DONE && m->easy_handle == curl) {
                    rc = m->data.result;
                    done = true;
                }
            if (done || running == 0 || m_cancelled) break;
            // libcurl shortens the wait to its own next deadline (time-outs included).
            lib->curl_multi_poll(conn->multi, nullptr, 0, 1000, nullptr);
        }
        // The easy handle leaves the multi handle after each transfer, so the next attempt can add
        // it again; the cached connection stays with the multi handle.
        lib->curl_multi_remove_handle(conn->multi, curl);
    }
    // Read even after a failure; libcurl reports 0 when no response arrived.
    lib->curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    if (rc == CURLE_OK) {
        const char* ip = nullptr;
        // Only a successful transfer made with no proxy updates the peer address, and it does so
        // under the lock because peerAddress() reads it from other threads.
        if (!proxyFromEnvironment() && lib->curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) {
            std::lock_guard<std::mutex> lk(m_poolLock);
            m_peerAddress = ip;
        }
    }
    // The list is detached from the handle before it is freed, so the handle never points at freed
    // memory.
    lib->curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    lib->curl_slist_free_all(headers);
    // Copied before giveBack, which may destroy the Connection together with its TlsCheck.
    const std::string shown = conn->tls.shown;
    // A transfer that ended early (cancelled, too large, failed) leaves its connection unusable.
    giveBack(std::move(conn), rc == CURLE_OK);

    if (rc == CURLE_OK) return {};
    // A cancel outranks whatever error the abort caused.
    if (m_cancelled) return {ErrorCode::Cancelled, "cancelled"};
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return {ErrorCode::TooLarge, "answer larger than " + std::to_string(maxBytes) + " bytes"};
    // A TLS failure with a certificate seen carries that certificate's fingerprint, so the user
    // can compare it and choose to trust it. The message says whether nothing was trusted, a
    // different certificate was trusted, or the trusted one matched and something else failed.
    if (tls && !shown.empty() &&
        (rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CERTPROBLEM ||
         rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH)) {
        Error e{ErrorCode::TlsFailure, "", shown};
        if (trusted.empty())
            e.message = "the camera's certificate can't be verified (" + std::string(lib->curl_easy_strerror(rc)) +
                        "); its SHA-256 fingerprint is " + shown;
        else if (normalizedFingerprint(shown) != trusted)
            e.message = "the camera's certificate is not the one trusted for it: its SHA-256 fingerprint is " + shown;
        else
            e.message = lib->curl_easy_strerror(rc);
        return e;
    }
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
        return {ErrorCode::TlsFailure, lib->curl_easy_strerror(rc)};
    case CURLE_OPERATION_TIMEDOUT:
        return {ErrorCode::Unreachable, "no answer in time"};
    default:
        return {ErrorCode::Unreachable, lib->curl_easy_strerror(rc)};
    }
}

// Connects and completes only the TLS handshake (CONNECT_ONLY, no request), with verification off,
// to read the server's certificate through an easy handle outside the client's pool. The result is
// the base64 SHA-256 of the certificate's DER SubjectPublicKeyInfo, which is the form libcurl's
// sha256// pins take.
Result<std::string> certificateKeySha256(const std::string& httpsUrl, std::chrono::milliseconds timeout) {
    using R = Result<std::string>;
    if (httpsUrl.rfind("https://", 0) != 0) return R::fail(ErrorCode::TlsFailure, "not an https address");
    const OnvifCurl* lib = OnvifCurl::get();
    const OnvifCrypto* crypto = OnvifCrypto::get();
    if (!lib || !crypto) return R::fail(ErrorCode::Unreachable, "libcurl or libcrypto can't be loaded");
    CURL* curl = lib->curl_easy_init();
    if (!curl) return R::fail(ErrorCode::Unreachable, "no HTTP handle");
    lib->curl_easy_setopt(curl, CURLOPT_URL, httpsUrl.c_str());
    lib->curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    lib->curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    lib->curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    lib->curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    lib->curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
    lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);  // only read, never trusted from here
    lib->curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    const CURLcode rc = lib->curl_easy_perform(curl);
    std::string pem;
    curl_certinfo* info = nullptr;
    if (rc == CURLE_OK && lib->curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0) {
        // certinfo[0] is the server's own certificate, and its "Cert:" entry holds the PEM text.
        for (curl_slist* s = info->certinfo[0]; s; s = s->next)
            if (std::strncmp(s->data, "Cert:", 5) == 0) pem = s->data + 5;
    }
    lib->curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return R::fail(ErrorCode::Unreachable, lib->curl_easy_strerror(rc));
    if (pem.empty()) return R::fail(ErrorCode::TlsFailure, "no certificate shown");
    BIO* bio = crypto->BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* cert = bio ? crypto->PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    crypto->BIO_free(bio);
    if (!cert) return R::fail(ErrorCode::TlsFailure, "the certificate can't be read");
    unsigned char* der = nullptr;
    // With a null output pointer, i2d allocates the DER buffer itself, which is freed below with
    // CRYPTO_free.
    const int len = crypto->i2d_X509_PUBKEY(crypto->X509_get_X509_PUBKEY(cert), &der);
    crypto->X509_free(cert);
    if (len <= 0) return R::fail(ErrorCode::TlsFailure, "the certificate has no readable key");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    const bool ok = crypto->EVP_Digest(der, size_t(len), md, &mdLen, crypto->EVP_sha256(), nullptr) == 1;
    // The file and line are only for OpenSSL's debugging; a source path would end up in the program.
    crypto->CRYPTO_free(der, "HttpClient.cpp", __LINE__);
    if (!ok) return R::fail(ErrorCode::TlsFailure, "no digest");
    return R{wsse::base64(std::string_view(reinterpret_cast<const char*>(md), mdLen)), {}};
}

// 32 bytes in, 95 characters out: 64 upper-case hex digits separated by 31 colons, as in
// "AB:01:…".
std::string certificateFingerprint(const unsigned char* sha256) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(95);
    for (int i = 0; i < 32; ++i) {
        if (i) out += ':';
        out += kHex[sha256[i] >> 4];
        out += kHex[sha256[i] & 15];
    }
    return out;
}

// Colons anywhere are dropped and letters upper-cased; any other character, or a count other than
// 64 digits, gives "". So "ab:cd" fails, while a pasted 95-character fingerprint becomes 64
// digits.
std::string normalizedFingerprint(const std::string& fingerprint) {
    std::string out;
    for (unsigned char c : fingerprint) {
        if (c == ':') continue;
        if (!std::isxdigit(c) || out.size() == 64) return "";
        out += char(std::toupper(c));
    }
    return out.size() == 64 ? out : "";
}

namespace {
// The end of "scheme://authority" in an address, or npos.
size_t authorityEnd(const std::string& url, size_t& start) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return std::string::npos;
    start = scheme + 3;
    // An address with no path ends its authority at the end of the text.
    const auto end = url.find_first_of("/?#", start);
    return end == std::string::npos ? url.size() : end;
}
}  // namespace

std::string originOf(const std::string& url) {
    size_t start = 0;
    const auto end = authorityEnd(url, start);
    if (end == std::string::npos) return "";
    std::string auth = url.substr(start, end - start);
    const auto at = auth.rfind('@');
    if (at != std::string::npos) auth = auth.substr(at + 1);
    if (auth.empty()) return "";
    return url.substr(0, start) + auth;
}

std::string withOrigin(const std::string& url, const std::string& origin) {
    size_t start = 0;
    const auto end = authorityEnd(url, start);
    if (end == std::string::npos) return url;
    return origin + url.substr(end);
}

std::string withoutUserInfo(const std::string& url) {
    size_t start = 0;
    const auto end = authorityEnd(url, start);
    if (end == std::string::npos) return url;
    // Searching back from the authority's end finds the authority's last '@'; one found before
    // start lies outside the authority and is ignored.
    const auto at = url.rfind('@', end);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

std::string hostOf(const std::string& url) {
    std::string auth = originOf(url);
    if (auth.empty()) return "";
    auth = auth.substr(auth.find("://") + 3);
    if (!auth.empty() && auth.front() == '[') {
        const auto close = auth.find(']');
        return close == std::string::npos ? "" : auth.substr(1, close - 1);
    }
    return auth.substr(0, auth.find(':'));
}

namespace {
// A host as compared: without brackets, lower case, an address in its one written form.
std::string comparableHost(std::string h) {
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // inet_ntop writes an address in its canonical form, so "::0:1" and "::1" compare equal. Names
    // keep their lower-case text without trailing dots, so "Cam.Local." equals "cam.local".
    unsigned char bin[sizeof(in6_addr)];
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, h.c_str(), bin) == 1 && inet_ntop(AF_INET, bin, text, sizeof text)) return text;
    if (inet_pton(AF_INET6, h.c_str(), bin) == 1 && inet_ntop(AF_INET6, bin, text, sizeof text)) return text;
    while (!h.empty() && h.back() == '.') h.pop_back();  // a fully qualified name's root
    return h;
}
}  // namespace

bool sameHost(const std::string& a, const std::string& b) {
    const std::string x = comparableHost(a);
    // An empty host never equals anything, not even another empty one.
    return !x.empty() && x == comparableHost(b);
}

}  // namespace onvif

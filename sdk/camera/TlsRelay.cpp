#include "sdk/camera/TlsRelay.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace camera {

namespace {

// ---- libssl, opened on first use ----

#define KRY_SSL_FUNCTIONS(X)                                                                                          \
    X(TLS_client_method)                                                                                              \
    X(SSL_CTX_new)                                                                                                    \
    X(SSL_CTX_free)                                                                                                   \
    X(SSL_CTX_set_verify)                                                                                             \
    X(SSL_CTX_set_default_verify_paths)                                                                               \
    X(SSL_new)                                                                                                        \
    X(SSL_free)                                                                                                       \
    X(SSL_set_fd)                                                                                                     \
    X(SSL_ctrl)                                                                                                       \
    X(SSL_set1_host)                                                                                                  \
    X(SSL_get0_param)                                                                                                 \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                                                  \
    X(SSL_connect)                                                                                                    \
    X(SSL_read)                                                                                                       \
    X(SSL_write)                                                                                                      \
    X(SSL_pending)                                                                                                    \
    X(SSL_get_error)                                                                                                  \
    X(SSL_get_verify_result)                                                                                          \
    X(SSL_shutdown)

struct SslLibrary {
// One function pointer per name in KRY_SSL_FUNCTIONS, each typed from the declaration in OpenSSL's
// headers, so calls through them are type-checked as direct calls would be.
#define KRY_SSL_MEMBER(name) decltype(&::name) name = nullptr;
    KRY_SSL_FUNCTIONS(KRY_SSL_MEMBER)
#undef KRY_SSL_MEMBER
};

#define KRY_STRINGIFY2(x) #x
#define KRY_STRINGIFY(x) KRY_STRINGIFY2(x)
// The soname carries the major version of the headers built against (OPENSSL_VERSION_MAJOR 3 gives
// "libssl.so.3"), so the structures and constants used here match the library that is loaded.
constexpr const char* kSslLibrary = "libssl.so." KRY_STRINGIFY(OPENSSL_VERSION_MAJOR);

const SslLibrary* ssl() {
    // A function-local static is initialized once, even when several threads arrive at once. A
    // failed load leaves it null for the life of the program, so every later open fails at once
    // with kResultCertificate.
    static const SslLibrary* const lib = []() -> SslLibrary* {
        void* h = dlopen(kSslLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            kryLogError(LogTag::Camera, "cannot load %s: %s", kSslLibrary, dlerror());
            return nullptr;
        }
        auto* l = new SslLibrary;
        // Every symbol is looked up before giving up, so the log names each missing one and not
        // just the first.
        bool complete = true;
#define KRY_SSL_LOOKUP(name)                                                                                          \
    l->name = reinterpret_cast<decltype(l->name)>(dlsym(h, #name));                                                   \
    if (!l->name) {                                                                                                   \
        kryLogError(LogTag::Camera, "%s has no %s", kSslLibrary, #name);                                              \
        complete = false;                                                                                             \
    }
        KRY_SSL_FUNCTIONS(KRY_SSL_LOOKUP)
#undef KRY_SSL_LOOKUP
        if (!complete) {
            delete l;
            return nullptr;
        }
        return l; // kept for the life of the program, as a linked library would be
    }();
    return lib;
}

constexpr int kSlice = 100; // ms: how often a wait looks at the stop predicate

// inet_pton decides whether the host is an address: "::1" counts, "cam" does not. An address is
// then checked as an IP in the certificate and is not sent as a TLS server name.
bool isIpLiteral(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The wait for the next poll is what remains of the deadline, capped at one slice and never
// negative: 350 ms left gives 100, 40 ms gives 40, and a deadline already passed gives 0.
int msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<int64_t>(0, std::min<int64_t>(left.count(), kSlice)));
}

} // namespace

struct TlsRelay::Shared {
    const SslLibrary* lib = nullptr;
    SSL_CTX* ctx = nullptr;
    SSL* tls = nullptr;
    int remote = -1;   // the camera
    int listener = -1; // the loopback port
    int local = -1;    // libavformat's connection to it
    // The one field stop() touches; the pump thread reads it before and after every wait.
    std::atomic<bool> stopped{false};

    // Runs when the last owner lets go, which may be the pump thread after stop(); the SSL object
    // is freed before its context, then whichever sockets are still open are closed.
    ~Shared() {
        if (tls) lib->SSL_free(tls);
        if (ctx) lib->SSL_CTX_free(ctx);
        for (int fd : {remote, listener, local})
            if (fd >= 0) ::close(fd);
    }

    // Waits for the fd to be ready for `events` (one slice at most); false once stopped.
    bool waitFor(int fd, short events, int ms) {
        if (stopped) return false;
        // poll's own result is not looked at: the caller retries its operation whether the socket
        // became ready, the slice ran out or poll was interrupted.
        pollfd p{fd, events, 0};
        ::poll(&p, 1, ms);
        return !stopped;
    }

    // The whole buffer through TLS; false when the camera's side failed or the relay stopped.
    bool tlsWrite(const uint8_t* data, int len) {
        // On WANT_READ or WANT_WRITE OpenSSL has to be called again with the same remaining
        // buffer, which this loop does after waiting on the camera's socket in the direction asked
        // for.
        while (len > 0) {
            const int n = lib->SSL_write(tls, data, len);
            if (n > 0) {
                data += n;
                len -= n;
                continue;
            }
            const int e = lib->SSL_get_error(tls, n);
            if (e == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(remote, POLLOUT, kSlice)) return false;
            } else if (e == SSL_ERROR_WANT_READ) {
                if (!waitFor(remote, POLLIN, kSlice)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    bool localWrite(const uint8_t* data, int len) {
        while (len > 0) {
            // MSG_NOSIGNAL makes a send to a connection libavformat already closed fail with an
            // error instead of raising SIGPIPE for the whole process.
            const ssize_t n = ::send(local, data, size_t(len), MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                len -= int(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFor(local, POLLOUT, kSlice)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Runs on the relay's own thread until it is stopped or either side ends. It first waits for
    // libavformat to connect, then moves bytes from the camera to libavformat and back in one
    // loop, with one read of at most 16 KiB per side per turn.
    void pump() {
        uint8_t buf[16384];
        while (!stopped) {
            if (local < 0) { // libavformat has not connected yet
                pollfd p{listener, POLLIN, 0};
                if (::poll(&p, 1, kSlice) <= 0) continue;
                // Accepted non-blocking, like the camera's socket, so reads and writes on either
                // side can't hold the loop past a slice.
                local = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (local < 0) continue;
                ::close(listener); // one connection only
                listener = -1;
                continue;
            }
            // Bytes OpenSSL has already decrypted and holds don't make the socket readable, so
            // while SSL_pending is above zero the poll doesn't wait and the read below runs
            // anyway.
            pollfd p[2] = {{remote, POLLIN, 0}, {local, POLLIN, 0}};
            ::poll(p, 2, lib->SSL_pending(tls) > 0 ? 0 : kSlice);
            if (stopped) break;
            // POLLHUP and POLLERR lead to a read as well, so a close or error shows up as
            // SSL_read's failure and ends the loop.
            if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) || lib->SSL_pending(tls) > 0) {
                const int n = lib->SSL_read(tls, buf, int(sizeof buf));
                if (n > 0) {
                    if (!localWrite(buf, n)) break;
                } else {
                    // WANT_READ means only part of a TLS record has arrived, and the loop simply
                    // goes on; WANT_WRITE first waits for the socket to take more.
                    const int e = lib->SSL_get_error(tls, n);
                    if (e == SSL_ERROR_WANT_WRITE) waitFor(remote, POLLOUT, kSlice);
                    else if (e != SSL_ERROR_WANT_READ) break; // the camera closed or failed
                }
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(local, buf, sizeof buf, 0);
                // EAGAIN and EINTR just skip this turn; 0 means libavformat closed its end.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break; // libavformat closed
                if (n > 0 && !tlsWrite(buf, int(n))) break;
            }
        }
        // Both sides see the end: the camera's TLS and libavformat's connection close.
        if (local >= 0) ::shutdown(local, SHUT_RDWR);
        ::shutdown(remote, SHUT_RDWR);
    }
};

// Every failing step returns through failed, which sets *code; the shared_ptr s then frees
// whatever was made so far, so no failure path closes anything by hand.
std::unique_ptr<TlsRelay> TlsRelay::open(const std::string& host, int port,
                                         std::chrono::steady_clock::time_point deadline,
                                         const std::function<bool()>& stop, int* code) {
    auto s = std::make_shared<Shared>();
    auto failed = [&](int c) {
        *code = c;
        return nullptr;
    };
    s->lib = ssl();
    if (!s->lib) return failed(kry::kResultCertificate);
    // over ends the waits, and why tells the two causes apart: a stop gives kResultSendFailed, a
    // passed deadline kResultTimeout.
    auto over = [&] { return stop() || std::chrono::steady_clock::now() >= deadline; };
    auto why = [&] { return stop() ? kry::kResultSendFailed : kry::kResultTimeout; };

    // TCP to the camera. (The name lookup itself can't be cut short; it is bounded by the resolver.)
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return failed(kry::kResultTcpFailed);
    int connected = -1;
    // Each address the resolver returns is tried in turn until one connects, the deadline passes
    // or stop holds.
    for (addrinfo* ai = found; ai && connected < 0 && !over(); ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        // A non-blocking connect normally returns EINPROGRESS; any other error drops this address
        // at once.
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            ::close(fd);
            continue;
        }
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            // Writable means the connect has finished either way, and SO_ERROR then tells success
            // from refusal. A slice with no result loops only after checking over(), so a stop is
            // seen within 100 ms.
            if (::poll(&p, 1, msLeft(deadline)) > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err == 0) connected = fd;
                else ::close(fd);
                break;
            }
            if (over()) {
                ::close(fd);
                break;
            }
        }
    }
    ::freeaddrinfo(found);
    // With no connection, a stop or a passed deadline is reported rather than a plain refusal.
    if (connected < 0) return failed(over() ? why() : kry::kResultTcpFailed);
    s->remote = connected;

    // TLS, with the chain and the name checked.
    s->ctx = s->lib->SSL_CTX_new(s->lib->TLS_client_method());
    if (!s->ctx) return failed(kry::kResultCertificate);
    // SSL_VERIFY_PEER makes the handshake fail on an untrusted chain; the default paths are the
    // system's trusted certificates.
    s->lib->SSL_CTX_set_verify(s->ctx, SSL_VERIFY_PEER, nullptr);
    s->lib->SSL_CTX_set_default_verify_paths(s->ctx);
    s->tls = s->lib->SSL_new(s->ctx);
    if (!s->tls) return failed(kry::kResultCertificate);
    s->lib->SSL_set_fd(s->tls, s->remote);
    // For an address the certificate must name that IP; for a name the server is told it through
    // SNI and the certificate must match it. SSL_ctrl is called directly because
    // SSL_set_tlsext_host_name is a macro over it and can't be looked up with dlsym.
    if (isIpLiteral(host)) {
        s->lib->X509_VERIFY_PARAM_set1_ip_asc(s->lib->SSL_get0_param(s->tls), host.c_str());
    } else {
        s->lib->SSL_ctrl(s->tls, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char*>(host.c_str()));
        s->lib->SSL_set1_host(s->tls, host.c_str());
    }
    for (;;) {
        const int r = s->lib->SSL_connect(s->tls);
        if (r == 1) break;
        const int e = s->lib->SSL_get_error(s->tls, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            // A verify result other than X509_V_OK means the certificate was the problem and gives
            // kResultCertificate; any other handshake failure gives kResultTcpFailed.
            const long verify = s->lib->SSL_get_verify_result(s->tls);
            kryLog(LogTag::Camera, "camera %s:%i: TLS refused (%s)", host.c_str(), port,
                   verify != X509_V_OK ? "its certificate is not trusted for this host" : "handshake failed");
            return failed(verify != X509_V_OK ? kry::kResultCertificate : kry::kResultTcpFailed);
        }
        // The handshake runs on a non-blocking socket: wait at most one slice in the direction
        // OpenSSL asked for, then check stop and the deadline before trying again.
        pollfd p{s->remote, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&p, 1, msLeft(deadline));
        if (over()) return failed(why());
    }

    // The loopback port for libavformat.
    s->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The zeroed address leaves sin_port at 0, so the kernel picks a free loopback port;
    // getsockname then reads the chosen one back into a for localPort().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    // A backlog of 1 is enough, since pump accepts a single connection and then closes the
    // listener.
    if (s->listener < 0 || ::bind(s->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s->listener, 1) != 0 || ::getsockname(s->listener, reinterpret_cast<sockaddr*>(&a), &alen) != 0)
        return failed(kry::kResultTcpFailed);
    setNonBlocking(s->remote);

    std::unique_ptr<TlsRelay> relay(new TlsRelay);
    relay->m_shared = s;
    relay->m_localPort = ntohs(a.sin_port);
    try {
        // The thread holds its own copy of s, so Shared outlives this TlsRelay for as long as pump
        // runs; std::thread throws system_error when it can't start one.
        std::thread([s] { s->pump(); }).detach();
    } catch (const std::system_error&) {
        return failed(kry::kResultTcpFailed);
    }
    *code = 1;
    return relay;
}

// Destroying the relay only stops it: the pump thread notices within a slice, shuts both sockets
// down and lets go of Shared.
TlsRelay::~TlsRelay() { stop(); }

void TlsRelay::stop() {
    if (m_shared) m_shared->stopped = true;
}

} // namespace camera

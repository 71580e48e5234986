/*
 * Opens and reads one MJPEG stream on a detached thread: start() creates the shared object and
 * runs run(), which calls open() until a 200 head arrives, then play(). open() connects, sends the
 * GET and loops through 401 challenges and redirects; play() finds the multipart boundary, undoes
 * chunked encoding and feeds MultipartReader, whose parts go to the part callback. Every blocking
 * wait goes through waitFor with the eventfd m_wake, so stop() writing to it breaks any wait at
 * once. Callbacks run only through call(), under m_callLock and only while m_stopped is false,
 * which lets stop() wait out a running callback.
 */
#include "sdk/kinds/mjpeg/HttpStream.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/kinds/mjpeg/HttpAuth.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mjpeg {

namespace {

using Clock = std::chrono::steady_clock;

// Counted over one whole open(): the fifth redirect makes ++redirects exceed this, and open()
// returns kResultBadAnswer.
constexpr int kMaxRedirects = 4;
// Cameras that serve one client at a time (small boards, FFmpeg's own server) take a moment to
// listen again after the client before: a refused connection is tried again for this long.
constexpr auto kRefusedRetryFor = std::chrono::milliseconds(2000);
// With kRefusedRetryFor at 2000 ms, a host that refuses instantly is tried at most about 40 more
// times.
constexpr auto kRefusedRetryPause = std::chrono::milliseconds(50);
// play() allocates this buffer once and reuses it for every recv.
constexpr size_t kReadBlock = 64 * 1024;
// The body's first line, read for its boundary when the Content-Type doesn't name it.
constexpr size_t kMaxSniff = kMaxBoundaryLength + 8;

// Owns a descriptor and closes it on scope exit; setting fd to -1 hands ownership out instead.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// 1 ready, 0 the deadline passed, -1 woken (stopped) or failed.
int waitFor(int fd, short events, int wake, Clock::time_point deadline) {
    // The time left is recomputed on each pass, so EINTR restarts and the 60-second poll cap never
    // stretch the deadline: a deadline 90 s away polls 60 s, loops, then polls 30 s.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int r = ::poll(p, 2, int(std::min<long long>(left, 1000 * 60)));
        if (r < 0 && errno == EINTR) continue;
        // Nothing here reads the eventfd, so after stop() it stays readable and every later wait
        // returns -1 at once, even when fd is ready too.
        if (r < 0 || (p[1].revents & POLLIN)) return -1;
        // POLLERR or POLLHUP on fd also count as ready; the following recv or getsockopt then
        // reports the error.
        if (r > 0) return 1;
    }
}

// A connected socket, or -1 with *code (and *refused when the host refused the connection).
int connectTo(const HttpUrl& u, int wake, Clock::time_point deadline, int* code, bool* refused) {
    *refused = false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed name lookup reports kResultTcpFailed with refused left false, so open() does not
    // retry it.
    if (::getaddrinfo(u.host.c_str(), std::to_string(u.port).c_str(), &hints, &found) != 0 || !found) {
        *code = kry::kResultTcpFailed;
        return -1;
    }
    // Frees the address list on every return below.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    *code = kry::kResultTcpFailed;
    // Each resolved address is tried in order; refused stays true once any address refused, even
    // if a later one failed another way.
    for (addrinfo* a = found; a; a = a->ai_next) {
        Fd s{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
        if (s.fd < 0) continue;
        // A non-blocking connect normally answers EINPROGRESS; any other immediate error moves on
        // to the next address.
        if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            if (errno == ECONNREFUSED) *refused = true;
            continue;
        }
        // Every address shares the whole open deadline, and a timeout or a stop ends the attempt
        // rather than trying the next address.
        const int w = waitFor(s.fd, POLLOUT, wake, deadline);
        if (w == 0) {
            *code = kry::kResultTimeout;
            return -1;
        }
        if (w < 0) {
            *code = kry::kResultSendFailed;
            return -1;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR carries the outcome of the non-blocking connect.
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            if (err == ECONNREFUSED) *refused = true;
            continue;
        }
        const int fd = s.fd;
        s.fd = -1;
        return fd;
    }
    return -1;
}

// Returns 1 on success, else a result code, the same convention open() uses.
int sendAll(int fd, const std::string& text, int wake, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        // A full send buffer (or an interrupted send) waits for writability and retries from the
        // bytes not yet sent.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return kry::kResultSendFailed;
        const int w = waitFor(fd, POLLOUT, wake, deadline);
        if (w == 0) return kry::kResultTimeout;
        if (w < 0) return kry::kResultSendFailed;
    }
    return 1;
}

std::string clientNonce() {
    std::random_device rd;
    char text[33];
    // Four random 32-bit values as 8 hex digits each fill 32 characters; each snprintf's
    // terminator is overwritten by the next, and the last lands in text[32].
    for (int i = 0; i < 4; ++i) std::snprintf(text + i * 8, 9, "%08x", unsigned(rd()));
    return text;
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

} // namespace

// The thread holds its own shared_ptr, so the object lives until run() returns even after the
// caller drops its pointer.
std::shared_ptr<HttpStream> HttpStream::start(StreamOptions options, Callbacks callbacks) {
    std::shared_ptr<HttpStream> s(new HttpStream(std::move(options), std::move(callbacks)));
    std::thread([s] { s->run(); }).detach();
    return s;
}

HttpStream::HttpStream(StreamOptions options, Callbacks callbacks)
    : m_options(std::move(options)), m_callbacks(std::move(callbacks)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HttpStream::~HttpStream() {
    if (m_wake >= 0) ::close(m_wake);
}

void HttpStream::stop() {
    // The flag goes first so call() refuses new callbacks, then the wake breaks any wait; the
    // recursive mutex lets a callback call stop() on the same thread without deadlocking.
    m_stopped = true;
    const uint64_t one = 1;
    if (m_wake >= 0) (void)!::write(m_wake, &one, sizeof one);
    std::lock_guard<std::recursive_mutex> l(m_callLock); // waits for a callback under way
}

bool HttpStream::call(const std::function<void()>& f) {
    std::lock_guard<std::recursive_mutex> l(m_callLock);
    // The false answer tells play() that no callback ran because the stream was stopped.
    if (m_stopped) return false;
    f();
    return true;
}

void HttpStream::run() {
    int fd = -1;
    std::vector<uint8_t> rest;
    HttpHead head;
    const int code = m_wake < 0 ? kry::kResultSendFailed : open(&fd, &rest, &head);
    // Closes the socket open() handed out when run() returns.
    Fd owned{fd};
    if (code != 1) {
        if (m_callbacks.opened) call([&] { m_callbacks.opened(code); });
        return;
    }
    const int end = play(fd, std::move(rest), head);
    // play() returns 0 when it already reported a failure through opened, so ended is not called
    // as well.
    if (end == 0 || m_stopped) return; // the opening failed after all (told), or stopped
    kryLog(LogTag::Camera, "MJPEG stream %s ended (code %i)", m_options.url.shown().c_str(), end);
    if (m_callbacks.ended) call([&] { m_callbacks.ended(end); });
}

// Returns 1 with the socket, the bytes read past the head and the head filled in, or a result
// code; all attempts share one deadline.
int HttpStream::open(int* fdOut, std::vector<uint8_t>* rest, HttpHead* headOut) {
    const auto deadline = Clock::now() + m_options.openTimeout;
    const HttpUrl& given = m_options.url;
    const bool hasAccount = !m_options.user.empty() || !m_options.password.empty();
    HttpUrl url = given;
    std::optional<Challenge> challenge;
    unsigned nonceCount = 0;
    bool answered = false, staleRetried = false;
    int redirects = 0;
    // One client nonce serves every request of this open; nonceCount climbs with each
    // Authorization sent.
    const std::string cnonce = clientNonce();
    for (;;) {
        // Each pass uses a new connection, since every request asks for Connection: close.
        if (m_stopped) return kry::kResultSendFailed;
        int code = 0;
        bool refused = false;
        Fd s{connectTo(url, m_wake, deadline, &code, &refused)};
        for (const auto retryUntil = std::min(deadline, Clock::now() + kRefusedRetryFor);
             s.fd < 0 && refused && !m_stopped && Clock::now() + kRefusedRetryPause < retryUntil;) {
            // Waiting on m_wake alone just sleeps the pause, and it ends early only when stop()
            // wrote.
            if (waitFor(m_wake, POLLIN, m_wake, Clock::now() + kRefusedRetryPause) < 0) break;
            s.fd = connectTo(url, m_wake, deadline, &code, &refused);
        }
        if (s.fd < 0) return m_stopped ? kry::kResultSendFailed : code;
        std::string request = "GET " + url.target + " HTTP/1.1\r\nHost: " + url.authority() +
                               "\r\nUser-Agent: krymobile\r\nAccept: multipart/x-mixed-replace, */*\r\nConnection: close\r\n";
        // Credentials go to the host and port the user gave, nowhere else.
        if (challenge && url.sameOrigin(given))
            request += "Authorization: " +
                       authorization(*challenge, "GET", url.target, m_options.user, m_options.password, cnonce, ++nonceCount) +
                       "\r\n";
        // The blank line ends the request head.
        request += "\r\n";
        if (const int r = sendAll(s.fd, request, m_wake, deadline); r != 1) return m_stopped ? kry::kResultSendFailed : r;

        std::vector<uint8_t> buf;
        HttpHead head;
        size_t used = 0;
        for (;;) {
            // The whole buffer is parsed again from its start after each read.
            const auto parsed = parseHead(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()), &head, &used);
            if (parsed == HeadResult::Done) break;
            if (parsed == HeadResult::TooLarge) return kry::kResultAnswerTooLarge;
            if (parsed == HeadResult::Malformed) return kry::kResultBadAnswer;
            const int w = waitFor(s.fd, POLLIN, m_wake, deadline);
            if (w == 0) return kry::kResultTimeout;
            if (w < 0) return kry::kResultSendFailed;
            uint8_t block[4096];
            // The buffer never grows past one byte beyond kMaxHeadBytes, so parseHead can answer
            // TooLarge: with 16000 bytes held, at most 385 more are read.
            const ssize_t n = ::recv(s.fd, block, std::min(sizeof block, kMaxHeadBytes + 1 - buf.size()), 0);
            if (n == 0) return kry::kResultTcpFailed;
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return kry::kResultTcpFailed;
            }
            m_bytes += uint64_t(n);
            buf.insert(buf.end(), block, block + n);
        }

        if (head.status == 401) {
            // No credentials were sent to another origin, so a password asked for there cannot be
            // answered.
            if (!url.sameOrigin(given)) return kry::kResultOtherHost;
            if (!hasAccount) return kry::kResultRefused;
            const auto chosen = chooseChallenge(parseChallenges(head.all("www-authenticate")));
            if (!chosen) {
                kryLog(LogTag::Camera, "MJPEG stream %s: the server asks for no authentication we answer", url.shown().c_str());
                return kry::kResultRefused;
            }
            // A second 401 is a wrong password, except one retry when the Digest nonce is stale:
            // 401, answer, 401 stale, answer, 401 gives kResultRefused.
            if (answered) {
                // Refused once more: a wrong password, unless the nonce had only gone stale.
                if (!(chosen->scheme == Challenge::Scheme::Digest && chosen->stale && !staleRetried)) return kry::kResultRefused;
                staleRetried = true;
            }
            answered = true;
            challenge = chosen;
            // Each new challenge restarts the nonce count.
            nonceCount = 0;
            continue;
        }
        if (isRedirect(head.status)) {
            const auto location = head.field("location");
            const auto next = location ? resolveLocation(url, *location) : std::nullopt;
            if (!next || ++redirects > kMaxRedirects) return kry::kResultBadAnswer;
            kryLog(LogTag::Camera, "MJPEG stream %s: redirected to %s", url.shown().c_str(), next->shown().c_str());
            // Later requests carry credentials only while url matches the given origin, so a
            // redirect back to it gets them again.
            url = *next;
            continue;
        }
        if (head.status == 403) return kry::kResultRefused;
        if (head.status == 404) return kry::kResultNotFound;
        if (head.status != 200) return kry::kResultBadAnswer;
        *rest = std::vector<uint8_t>(buf.begin() + std::ptrdiff_t(used), buf.end());
        *headOut = std::move(head);
        *fdOut = s.fd;
        // Disarms the guard so the socket outlives this scope and passes to the caller.
        s.fd = -1;
        return 1;
    }
}

int HttpStream::play(int fd, std::vector<uint8_t> rest, const HttpHead& head) {
    const std::string type = head.field("content-type").value_or("");
    std::optional<std::string> boundary = multipartBoundary(type);
    if (!boundary && type.rfind("image/", 0) == 0) {
        call([&] { m_callbacks.opened(kry::kResultUnsupportedCodec); }); // a still, not a stream
        return 0;
    }
    const auto te = head.field("transfer-encoding");
    std::optional<ChunkedDecoder> chunked;
    // A substring match: any Transfer-Encoding value containing "chunked" turns decoding on.
    if (te && te->find("chunked") != std::string::npos) chunked.emplace();

    std::optional<MultipartReader> reader;
    std::vector<uint8_t> body, sniffed;
    bool opened = false;
    auto openWith = [&](const std::string& b) {
        reader.emplace(b, m_options.maxPart);
        // opened is false when stop() came first, and take() then ends the stream.
        opened = call([&] { m_callbacks.opened(1); });
    };
    if (boundary) openWith(*boundary);
    auto onPart = [&](const MultipartReader::Part& p) { call([&] { m_callbacks.part(p.data, p.size); }); };

    // Takes a block of the answer's bytes: 0 go on, else the stream's end.
    auto take = [&](const uint8_t* data, size_t n) -> int {
        // One buffer is reused for each block's decoded body.
        body.clear();
        if (chunked) {
            const auto st = chunked->feed(data, n, &body);
            if (st == ChunkedDecoder::Status::Malformed) return kry::kResultBadAnswer;
        } else {
            body.assign(data, data + n);
        }
        // Without a boundary, bytes are gathered until a newline: "--cam\r\n" gives the line
        // "--cam" and the boundary "cam"; lines of 3 to 72 characters are taken.
        if (!reader) {
            sniffed.insert(sniffed.end(), body.begin(), body.end());
            const auto nl = std::find(sniffed.begin(), sniffed.end(), uint8_t('\n'));
            if (nl == sniffed.end()) {
                // With more than kMaxSniff bytes and still no newline, the body is not multipart.
                if (sniffed.size() > kMaxSniff) return kry::kResultBadAnswer;
                return 0;
            }
            std::string line(sniffed.begin(), nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
            if (line.size() < 3 || line.size() > kMaxBoundaryLength + 2 || line.rfind("--", 0) != 0)
                return kry::kResultUnsupportedCodec; // not a multipart body
            openWith(line.substr(2));
            // The reader gets every sniffed byte from the body's start, the boundary line
            // included.
            body.swap(sniffed);
        }
        if (!opened) return kry::kResultSendFailed;
        const auto st = reader->feed(body.data(), body.size(), onPart);
        switch (st) {
        case MultipartReader::Status::Ok: return 0;
        case MultipartReader::Status::Closed: return kry::kResultStreamEnded;
        case MultipartReader::Status::HeadTooLarge:
        case MultipartReader::Status::PartTooLarge:
            kryLog(LogTag::Camera, "MJPEG stream %s: %s", m_options.url.shown().c_str(), MultipartReader::describe(st));
            return kry::kResultAnswerTooLarge;
        case MultipartReader::Status::Malformed:
            kryLog(LogTag::Camera, "MJPEG stream %s: %s", m_options.url.shown().c_str(), MultipartReader::describe(st));
            return kry::kResultBadAnswer;
        }
        return kry::kResultBadAnswer;
    };

    // Before opened(1), a failure goes to the opened callback and 0 is returned so run() skips
    // ended; afterwards the code goes back to run() for ended.
    auto finish = [&](int code) {
        if (!opened && !m_stopped) call([&] { m_callbacks.opened(code); });
        return opened ? code : 0;
    };
    // Body bytes that arrived with the head are handled before the first read.
    if (!rest.empty())
        if (const int r = take(rest.data(), rest.size()); r != 0) return finish(r);
    std::vector<uint8_t> block(kReadBlock);
    for (;;) {
        // Before the boundary is known the open deadline's length applies, then the stall limit.
        const int w = waitFor(fd, POLLIN, m_wake, Clock::now() + (opened ? m_options.stallTimeout : m_options.openTimeout));
        if (w == 0) return finish(kry::kResultTimeout);
        if (w < 0) return finish(kry::kResultSendFailed);
        const ssize_t n = ::recv(fd, block.data(), block.size(), 0);
        // A connection the server closes ends the stream as kResultTcpFailed.
        if (n == 0) return finish(kry::kResultTcpFailed);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return finish(kry::kResultTcpFailed);
        }
        m_bytes += uint64_t(n);
        if (const int r = take(block.data(), size_t(n)); r != 0) return finish(r);
    }
}

} // namespace mjpeg

// HttpStream: one MJPEG stream over HTTP, read on a thread of its own: a GET of the camera's
// address, answered with a multipart/x-mixed-replace body whose parts are the pictures.
//
// Opening: the connection and the answer's head within the open timeout. A 401 is answered once
// with the strongest authentication the server offers that we can answer (Digest SHA-256, Digest
// MD5, Basic; a Digest nonce the server calls stale once more), and a second 401 is a refused
// password. Redirects (at most four) are followed; credentials go only to the host and port of
// the address the user gave: a redirect elsewhere is opened without them (and a password asked
// for there is kResultOtherHost). Chunked bodies are read; a body whose Content-Type doesn't name
// its boundary (FFmpeg's HTTP server says application/octet-stream) is read by its first line.
//
// Playing: each part is handed on as it completes. A server silent for the stall timeout, a
// closed connection, a part larger than the limit (refused before its bytes are read when its
// Content-Length says so) or parts that can't be read end the stream with a code. Every length the
// server sends is bounded (see HttpMessage.h and Multipart.h).
//
// Credentials never reach a log line: only the address without them is logged.
#pragma once

#include "sdk/kinds/mjpeg/HttpMessage.h"
#include "sdk/kinds/mjpeg/Multipart.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mjpeg {

struct StreamOptions {
    HttpUrl url; // without credentials
    std::string user;
    std::string password;
    std::chrono::milliseconds openTimeout{8000};
    std::chrono::milliseconds stallTimeout{5000};
    size_t maxPart = kDefaultMaxPart;
};

class HttpStream : public std::enable_shared_from_this<HttpStream> {
public:
    struct Callbacks {
        // Once: 1 when the pictures' body began, else the failure's code (then nothing more).
        std::function<void(int code)> opened;
        // Each picture's bytes (valid during the call).
        std::function<void(const uint8_t* data, size_t size)> part;
        // Once, after opened(1): why the stream ended by itself.
        std::function<void(int code)> ended;
    };

    static std::shared_ptr<HttpStream> start(StreamOptions options, Callbacks callbacks);
    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // Ends the stream at once (no waiting on the network). No callback runs once it returns,
    // except when called from a callback, which then is the last.
    void stop();
    // The bytes read so far.
    uint64_t bytes() const { return m_bytes.load(); }

private:
    HttpStream(StreamOptions options, Callbacks callbacks);
    void run();
    int open(int* fd, std::vector<uint8_t>* rest, HttpHead* head);
    int play(int fd, std::vector<uint8_t> rest, const HttpHead& head);
    bool call(const std::function<void()>& f);

    const StreamOptions m_options;
    const Callbacks m_callbacks;
    int m_wake = -1; // an eventfd: written by stop()
    std::atomic<bool> m_stopped{false};
    std::atomic<uint64_t> m_bytes{0};
    std::recursive_mutex m_callLock; // held while a callback runs
};

} // namespace mjpeg

// A scripted RTSP camera on loopback: accepts connections one after another and answers each
// request with what the test's function gives for it; keeps the requests (of every connection, in
// order) and counts the interleaved frames it receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camtest {

class ScriptedCamera {
public:
    // The answer to a request of `method` numbered `cseq` (empty: no answer).
    using Answer = std::function<std::string(const std::string& method, int cseq)>;
    // With `reading` false it stops reading once PLAY was answered.
    explicit ScriptedCamera(Answer answer, bool reading = true);
    ~ScriptedCamera();
    ScriptedCamera(const ScriptedCamera&) = delete;
    ScriptedCamera& operator=(const ScriptedCamera&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path = "/talk") const {
        return "rtsp://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int frames() const { return m_frames.load(); }
    bool closedByClient() const { return m_closed.load(); }
    std::vector<std::string> methods();
    // The requests' heads (without the blank line that ends each).
    std::vector<std::string> requests();
    // The first interleaved frame: its channel and its RTP header's payload type, marker,
    // sequence number and timestamp.
    struct FirstFrame {
        uint8_t channel = 0, payloadType = 0;
        bool marker = false;
        uint16_t seq = 0;
        uint32_t timestamp = 0;
    };
    FirstFrame first();

private:
    void serve();
    void serveConnection(int fd);

    Answer m_answer;
    bool m_reading;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_frames{0};
    std::atomic<bool> m_closed{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    FirstFrame m_first;
};

} // namespace camtest

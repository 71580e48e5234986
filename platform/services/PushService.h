// The remote-notification service on a desktop. Registration yields a device token (32 random
// bytes, made once and kept in the user defaults under "push_device_token" as lower-case hex) and
// opens a UNIX socket in the home folder, <home>/Library/Push/push.sock, in a folder only the user
// may enter (0700; the socket itself 0600). Whoever delivers a push (tests, the simulated cloud
// service) connects, writes one JSON object, shuts its writing side and reads one reply line:
// "OK", or "ERR <reason>". A payload that is not a JSON object, or is larger than kMaxPayload, is
// dropped with a log line; a peer of another user is refused. Accepted payloads reach the
// callbacks on the main queue, in the order they were completed; the listener never waits for the
// main thread. Senders are served side by side (up to kMaxSenders), so a slow one delays no
// other, and a stalled one is judged on what it sent after a few seconds.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace svc {

class PushService {
public:
    static constexpr size_t kMaxPayload = 64 * 1024;
    static constexpr const char* kTokenKey = "push_device_token";

    // What the application delegate is told, always on the main queue.
    struct Callbacks {
        std::function<void(const std::vector<uint8_t>& deviceToken)> didRegister;
        std::function<void(const std::string& error)> didFailToRegister;
        std::function<void(const nlohmann::json& payload)> didReceiveRemoteNotification;
    };

    static PushService& shared();
    PushService() = default;
    ~PushService();
    PushService(const PushService&) = delete;
    PushService& operator=(const PushService&) = delete;

    void setCallbacks(Callbacks callbacks);
    // Makes or reads the token and opens the socket; the answer comes through the callbacks.
    // Registering again while registered only reports the token again.
    void registerForRemoteNotifications();
    // Closes the socket and removes it (the token stays).
    void unregisterForRemoteNotifications();
    bool isRegistered() const;

    // <home>/Library/Push/push.sock.
    static std::string socketPath();
    // The stored token, made (and stored) when there is none or the stored one is not 64 hex digits.
    static std::vector<uint8_t> deviceToken();
    static std::string hexText(const std::vector<uint8_t>& bytes);

    uint64_t payloadsDelivered() const { return m_delivered.load(); }
    uint64_t payloadsDropped() const { return m_dropped.load(); }

    // Delivers one payload to a listening service; true when it accepted it. `reply` gets the
    // service's answer line, or why nothing was delivered. Bounded by `timeoutMs`.
    static bool deliver(const std::string& socketPath, const std::string& payload, std::string* reply = nullptr,
                        int timeoutMs = 5000);

private:
    // Senders served at the same time; more wait in the listen backlog.
    static constexpr size_t kMaxSenders = 16;
    struct Peer;

    bool openSocket(std::string* error);
    void serve();
    bool admit(Peer& peer);
    bool serveSender(Peer& peer, bool readable);
    bool judge(Peer& peer);
    static void reply(const Peer& peer, const std::string& line);
    void closeSocket();

    mutable std::mutex m_mutex;
    Callbacks m_callbacks;
    std::thread m_thread;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::string m_path;
    std::atomic<bool> m_registered{false};
    std::atomic<uint64_t> m_delivered{0};
    std::atomic<uint64_t> m_dropped{0};
};

} // namespace svc

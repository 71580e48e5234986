// One running program per data folder: two processes writing the same stores at once would corrupt
// them. The first start takes an exclusive lock (flock) on <home>/Library/Instance/lock, keeps it
// until it ends (the kernel drops it with the process, so a crash leaves no stale lock) and
// listens on <home>/Library/Instance/instance.sock (folder 0700, socket 0600) for a later start's
// request to bring its window forward. A later start that finds the lock taken connects, sends
// "raise" and reads one reply line: "OK" when the running program has a window and will bring it
// forward, "ERR <reason>" otherwise; either way the later start ends without touching the stores.
// Peers of another user are refused.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace rt {

class SingleInstance {
public:
    // What claim() found.
    enum class Outcome {
        First,   // this process holds the data folder now
        Raised,  // another one runs on it and brings its window forward
        Refused, // another one runs on it (or the lock can't be had); `message` says why
    };
    struct Claim {
        Outcome outcome = Outcome::Refused;
        std::unique_ptr<SingleInstance> instance; // set for First
        std::string message;                      // for Raised and Refused: a line for the user
    };

    // Claims the data folder `home` (its Library/ must exist). With `askToRaise`, another holder is
    // asked to bring its window forward, waiting up to `replyTimeoutMs` for its answer (it may
    // still be starting); without, the claim is only refused.
    static Claim claim(const std::string& home, bool askToRaise = true, int replyTimeoutMs = 5000);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts answering later starts (requests that came before wait in the socket's backlog). With
    // `hasWindow`, each request is answered "OK" and `onRaise` is called on the main queue;
    // without, requests are answered "ERR no window". Call once.
    void serve(bool hasWindow, std::function<void()> onRaise);

    static std::string folder(const std::string& home);
    static std::string lockPath(const std::string& home);
    static std::string socketPath(const std::string& home);

private:
    SingleInstance() = default;
    void run();

    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::string m_socketPath;
    bool m_hasWindow = false;
    std::function<void()> m_onRaise;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
};

} // namespace rt

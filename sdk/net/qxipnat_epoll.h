// The TCP client and LAN searcher. One reader thread waits on an epoll set (level-triggered) for
// every TCP connection of the process and hands each ready connection's bytes to the delegate in
// blocks of at most 10,240, reading it until it would block or a fair share is read. While streams
// flow (turns less than kGatherPause apart that read at least kGatherBytes), the reader pauses for
// the rest of kGatherPause before it looks again and then takes all that arrived meanwhile in one
// turn: sixteen channels from several recorders wake it at most once a pause instead of once for
// every burst. The pause stays well inside the live hand-over's step (20 ms), so that the lag it
// adds to a recorder's pictures (up to a pause, in a sawtooth as the recorder's beat slides
// against the pauses) does not carry some of them a step later than the others. Bytes that arrive
// alone, after a quiet spell, are handed on at once, and a bulk transfer (kBulkBytes or more from
// one connection in a turn, or a connection left with bytes to read) is never paused for. The LAN
// search sends one UDP request and reports every answer on a receive thread of its own while the
// search runs.
//
// Connection ids are the socket descriptor + 100; descriptors start at 1, so ids never fall in the
// P2P range 1-100.
#pragma once

#include "sdk/net/LanSearch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sockaddr_in;

class qxipnat_epoll_delegate {
public:
    virtual ~qxipnat_epoll_delegate() = default;
    virtual void qxipnat_onConnect(int id) = 0;
    virtual void qxipnat_onDisconnect(int id) = 0;
    // The bytes are valid only during the call: the next receive reuses the buffer.
    virtual void qxipnat_onRecv(int id, const uint8_t* data, int len) = 0;
    virtual void qxipnat_onRecvTCPDeviceIP(const std::string& ip, int port) = 0;
};

class qxipnat_epoll {
public:
    static constexpr int kIdBase = 100;
    static constexpr int kRecvBufferSize = 10240;
    static constexpr int kMaxEvents = 256;
    static constexpr int kReadBudget = 32; // blocks read from one ready connection in a turn
    static constexpr int kDefaultConnectTimeout = 8; // seconds, for a time-out of 0
    static constexpr std::chrono::milliseconds kGatherPause{5};
    static constexpr size_t kGatherBytes = 4096;
    static constexpr size_t kBulkBytes = 65536;

    // Starts the reader thread at once. The delegate is not owned and must outlive the object.
    explicit qxipnat_epoll(qxipnat_epoll_delegate* delegate);
    // Ends the LAN search and the reader thread and closes every connection still open (nothing
    // is reported for them). Must not be called from one of this object's callbacks.
    virtual ~qxipnat_epoll();
    qxipnat_epoll(const qxipnat_epoll&) = delete;
    qxipnat_epoll& operator=(const qxipnat_epoll&) = delete;

    // Connects to an IPv4 address within timeout seconds (0 or less: 8 s). Answers the connection
    // id, or -1 no socket, -2 local bind failed, -3 connect failed or timed out.
    int create_connect_host(const char* host, int port, int timeout);
    // Closes a connection made here; ids of 99 or less and unknown ids are ignored.
    void close_connect(int id);
    // One send of the block; bytes the system accepted, or -1.
    int send_connect(int id, const uint8_t* data, int length);

    // 1 started, 0 failed. A search already running is stopped first.
    int broadcast_startSearchDevices();
    void broadcast_stopSearchDevices();
    void setLanSearchSettings(const LanSearchSettings& settings);
    LanSearchSettings lanSearchSettings() const;

    bool isSearching() const;
    bool isReaderRunning() const { return m_isRunThread.load(); }
    size_t openConnectionCount() const;

    static int effectiveConnectTimeout(int timeout) { return timeout > 0 ? timeout : kDefaultConnectTimeout; }

protected:
    // Sends the search request; answers what sendto answers. Tests replace it to make it fail.
    virtual long lanSendRequest(int sock, const uint8_t* data, size_t len, const sockaddr_in& to);

private:
    struct Conn;
    struct LanSession;

    // What one turn of the reader read.
    struct TurnLoad {
        size_t bytes = 0;
        bool bulk = false; // a connection gave kBulkBytes or more, or was left with bytes to read
    };
    void readerLoop();
    void handleReady(uint64_t key, TurnLoad& load);
    void gatherPause(std::chrono::steady_clock::duration d);
    void peerClosed(const std::shared_ptr<Conn>& conn);
    std::shared_ptr<Conn> findConn(int fd);
    void lanLoop(LanSession* session);
    void retire(std::unique_ptr<LanSession> session);
    void reapRetired();

    qxipnat_epoll_delegate* m_delegate;
    int m_kq = -1;     // the epoll descriptor
    int m_wakeFd = -1; // eventfd that wakes the reader for shutdown
    std::vector<uint8_t> m_socket_data;
    std::atomic<bool> m_isRunThread{false};
    std::thread m_reader;
    std::mutex m_pauseLock; // the gathering pause, which the destructor cuts short
    std::condition_variable m_pauseCv;

    mutable std::mutex m_connLock;
    std::map<int, std::shared_ptr<Conn>> m_conns; // by descriptor
    uint32_t m_nextSerial = 1;

    mutable std::mutex m_lanLock;
    LanSearchSettings m_lanSettings;
    std::unique_ptr<LanSession> m_lan;
    std::vector<std::unique_ptr<LanSession>> m_retired; // stopped from their own thread
};

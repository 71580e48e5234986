// StatusResult: the state of one tile of a multi-tile player. The connection blocks, the frame
// handler, the rate thread and the main thread all read and write it, so every number is atomic
// and the cart, the rate history and the tile view sit behind the record's lock.
#pragma once

#include "base/stores/DevCart.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class TileView;

// Counts the rate ticks in a row in which a playing stream's byte count did not move: a recorder
// that hangs, or a cable pulled, keeps its links open and just sends nothing. Silence counts only
// on a stream that has brought bytes. Used on the rate thread.
class SilenceWatch {
public:
    // One tick with the stream's byte count now; true when it has stood still for `ticks` ticks
    // (the count then starts over).
    bool tick(uint64_t byteCount, int ticks) {
        if (byteCount == 0 || byteCount != m_mark) {
            m_mark = byteCount;
            m_ticks = 0;
            return false;
        }
        if (++m_ticks < ticks) return false;
        m_ticks = 0;
        return true;
    }
    void reset() {
        m_mark = 0;
        m_ticks = 0;
    }

private:
    std::atomic<uint64_t> m_mark{0};
    std::atomic<int> m_ticks{0};
};

class StatusResult {
public:
    StatusResult() = default;
    StatusResult(const StatusResult&) = delete;
    StatusResult& operator=(const StatusResult&) = delete;

    // NO while a worker block connects, requests or logs in for this tile.
    std::atomic<bool> isCanChangeChn{true};
    // A local recording runs from this tile.
    std::atomic<bool> isRecord{false};
    // The facade devID of the tile's device; 0 for an empty tile, -100 when the facade has none.
    std::atomic<int> devID{0};
    // Connection id of the tile's live connection (informational).
    std::atomic<int> chnID{0};
    // 1 while a login pass runs for the device, then its result (channel count or a code).
    std::atomic<int> login_state{0};
    // Result of opening the device's auxiliary connection.
    std::atomic<int> sub_state{0};
    // Result of the last live connect or stream request for the tile.
    std::atomic<int> status{0};
    // -1 idle, 0 stopped by the user, 1 playing.
    std::atomic<int> play_status{-1};
    // 0 main stream, 1 sub stream.
    std::atomic<int> isSubStream{0};
    std::atomic<int> isP2P{0};
    std::atomic<int> isProxy{0};
    std::atomic<int> bandWidth{0};
    // The channel's byte counter as it stood at the last rate tick, and as the last frame gave it.
    std::atomic<uint64_t> videoDataFlow{0};
    std::atomic<uint64_t> curChnDataFlow{0};
    // Mean of the last per-second deltas, in bytes per second.
    std::atomic<uint64_t> dataFlowEachSecond{0};
    // Rate ticks in a row that found the playing channel's link closed (the rate thread's).
    std::atomic<int> lostTicks{0};
    // The playing channel's byte counter standing still (the rate thread's).
    SilenceWatch silence;
    // The next connect of the tile closes its channel's link first: the stream went silent on a
    // link that still looks open.
    std::atomic<bool> reopenLink{false};
    // The stream was lost while it played: the player tries it again by itself, after
    // retryCountdown more rate ticks, waiting longer after each try that failed (retryWait).
    std::atomic<bool> lostLive{false};
    std::atomic<int> retryCountdown{0};
    std::atomic<int> retryWait{0};
    // Counts the times the tile started playing: a loss the rate thread saw on an earlier stream
    // is not taken for the stream a retry brought back meanwhile.
    std::atomic<int> playEpoch{0};

    // The tile's cart (a copy sharing the device record); nothing for an empty tile.
    std::optional<DevCart> devCart() const;
    void setDevCart(std::optional<DevCart> cart);
    // The cart's channel, 0 without a cart.
    int chnNum() const;
    // Whether the cart holds this very device record.
    bool holdsDevice(const DeviceInfo* info) const;

    std::shared_ptr<TileView> tileView() const;
    void setTileView(std::shared_ptr<TileView> view);

    // The last per-second byte deltas, oldest first (at most six).
    std::deque<uint64_t> dataFlowArray() const;
    // Appends this second's delta (dropping the oldest beyond six) and answers the new mean,
    // which it also stores in dataFlowEachSecond.
    uint64_t pushDataFlow(uint64_t delta);

    static constexpr size_t kDataFlowSeconds = 6;

    // Back to a fresh record, keeping the tile view (the next cart draws into the same view).
    void resetStatusResult();

private:
    mutable std::mutex m_mu;
    std::optional<DevCart> m_devCart;
    std::shared_ptr<TileView> m_tileView;
    std::deque<uint64_t> m_dataFlow;
};

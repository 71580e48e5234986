/*
 * Lock-guarded access to a tile record's cart, tile view and per-second byte history. Every getter
 * copies its value out under m_mu, so callers never hold a reference past the lock. pushDataFlow
 * keeps a sliding window of kDataFlowSeconds deltas and publishes their mean. resetStatusResult
 * zeroes the atomic fields and then clears the locked cart and history.
 */
#include "liveview/StatusResult.h"

std::optional<DevCart> StatusResult::devCart() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_devCart;
}

void StatusResult::setDevCart(std::optional<DevCart> cart) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_devCart = std::move(cart);
}

int StatusResult::chnNum() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_devCart ? m_devCart->chnNum() : 0;
}

bool StatusResult::holdsDevice(const DeviceInfo* info) const {
    std::lock_guard<std::mutex> lock(m_mu);
    // Compares the record's address, not its contents; a null info answers false.
    return info && m_devCart && m_devCart->devInfo().get() == info;
}

std::shared_ptr<TileView> StatusResult::tileView() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_tileView;
}

void StatusResult::setTileView(std::shared_ptr<TileView> view) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_tileView = std::move(view);
}

std::deque<uint64_t> StatusResult::dataFlowArray() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_dataFlow;
}

uint64_t StatusResult::pushDataFlow(uint64_t delta) {
    std::lock_guard<std::mutex> lock(m_mu);
    // Trims to five entries before the push, so the window never exceeds six.
    while (m_dataFlow.size() >= kDataFlowSeconds)
        m_dataFlow.pop_front();
    m_dataFlow.push_back(delta);
    uint64_t sum = 0;
    for (uint64_t d : m_dataFlow)
        sum += d;
    // The window is never empty after the push, and the division truncates: deltas 10 and 15 give
    // a mean of 12.
    const uint64_t mean = sum / m_dataFlow.size();
    dataFlowEachSecond = mean;
    return mean;
}

void StatusResult::resetStatusResult() {
    // These atomics are reset without the lock, which covers only the history and the cart below;
    // m_tileView is left as it is.
    isCanChangeChn = true;
    isRecord = false;
    devID = 0;
    chnID = 0;
    login_state = 0;
    sub_state = 0;
    status = 0;
    // -1 is the idle play status.
    play_status = -1;
    isSubStream = 0;
    isP2P = 0;
    isProxy = 0;
    bandWidth = 0;
    lostTicks = 0;
    lostLive = false;
    retryCountdown = 0;
    retryWait = 0;
    videoDataFlow = 0;
    curChnDataFlow = 0;
    dataFlowEachSecond = 0;
    std::lock_guard<std::mutex> lock(m_mu);
    m_dataFlow.clear();
    m_devCart.reset();
}

// Member templates of the control connection, shared by its source files (AVMainChannel.cpp and
// AVMainChannelConfig.cpp). Include after AVMainChannel.h.
#pragma once

#include "sdk/base/Log.h"
#include "sdk/protocol/channel/AVMainChannel.h"

#include <vector>

// A size of 0 or less fails with -1 before anything is built. The buffer is zero-filled, and only
// the first n bytes that build reports are sent.
template <class Build> int AVMainChannel::sendRequest(int size, Build build) {
    if (size <= 0) return -1;
    std::vector<uint8_t> buf(size_t(size), 0);
    const int n = build(buf.data(), size);
    if (n <= 0) return -1;
    return send_command_data(buf.data(), n);
}

// The wait lasts at most answerTimeout. It returns true only if pred held, and pred is checked
// first, so an answer that arrived together with a close still counts. Waking on a close or an id
// of 0 returns false.
template <class Pred> bool AVMainChannel::waitFor(std::unique_lock<std::mutex>& lock, Pred pred) {
    const uint64_t closes = m_closes;
    bool closed = false;
    const bool done = m_cv.wait_for(lock, m_settings.answerTimeout, [&] {
        if (pred()) return true;
        closed = m_closes != closes || m_link.id() == 0;
        return closed;
    });
    if (closed) kryLog(LogTag::Channel, "MainChannel::connection closed while waiting, conn_id = %d", m_link.id());
    return done && !closed;
}

// A dispatch group: counts blocks in flight; notify blocks go to their queues once the count
// returns to zero, and wait() blocks a thread until then. Copies share one group.
#pragma once

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

#include <memory>
#include <optional>

namespace rt {

class DispatchGroup {
public:
    DispatchGroup();

    void enter();
    // A leave without a matching enter is ignored (and reported on stderr) rather than
    // letting the count go negative.
    void leave();
    // enter(), run the block on the queue, leave().
    void async(DispatchQueue& queue, std::function<void()> block);
    // Runs the block on the queue when the group is empty: at once when it is empty now.
    void notify(DispatchQueue& queue, std::function<void()> block);
    // Waits (real time) until the group is empty; answers false when the time-out passed first.
    // No time-out waits for ever.
    bool wait(std::optional<Duration> timeout = std::nullopt) const;
    int count() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace rt

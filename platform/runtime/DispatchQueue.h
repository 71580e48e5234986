// Dispatch queues as the screens use them: the main queue (served by the main run loop) and the
// global concurrent queue (a growing thread pool). Free functions in Dispatch.h name them.
#pragma once

#include <functional>
#include <string>

namespace rt {

class DispatchQueue {
public:
    using Block = std::function<void()>;
    virtual ~DispatchQueue() = default;

    virtual void async(Block block) = 0;
    // Runs the block and returns when it has finished.
    virtual void sync(Block block) = 0;
    virtual bool isMain() const { return false; }
    virtual std::string label() const = 0;
};

} // namespace rt

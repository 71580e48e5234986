// The process-wide lock held while an H.264 decoder instance is created or released, so that
// codec opening and closing is serialised between the decoder threads of all devices.
#pragma once

#include <memory>
#include <mutex>

#include "sdk/media/qxh264dec.h"

class AVDecoderLock {
public:
    // The shared instance, created on first use. Holders keep it alive past destroyInstance.
    static std::shared_ptr<AVDecoderLock> sharedInstance();
    static void destroyInstance();

    void decoder_lock() { m_lock.lock(); }
    void decoder_unlock() { m_lock.unlock(); }

    // An H.264 decoder made, or released, while holding the lock.
    std::unique_ptr<qxh264dec> makeDecoder();
    void releaseDecoder(std::unique_ptr<qxh264dec> decoder);

private:
    std::mutex m_lock;
};

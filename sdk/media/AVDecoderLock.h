// The lock held while a video decoder instance is created or released, so that codec opening and
// closing is serialised between the decoder threads of all devices of one SDK runtime. The runtime
// owns one (SdkRuntime) and hands it to its channels and cameras through their settings; a decoder
// given none opens and closes its codec under a lock of its own.
#pragma once

#include <memory>
#include <mutex>

#include "sdk/media/qxh264dec.h"

class AVDecoderLock {
public:
    void decoder_lock() { m_lock.lock(); }
    void decoder_unlock() { m_lock.unlock(); }

    // A decoder of the codec (kVideoCodecH264, kVideoCodecH265) made, or released, while holding
    // the lock.
    std::unique_ptr<qxh264dec> makeDecoder(int videoCodec = 0);
    void releaseDecoder(std::unique_ptr<qxh264dec> decoder);

private:
    std::mutex m_lock;
};

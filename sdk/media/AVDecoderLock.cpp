/*
 * Creates and destroys decoders while holding the mutex, so codecs sharing one lock never open or
 * close at once.
 */
#include "sdk/media/AVDecoderLock.h"

std::unique_ptr<qxh264dec> AVDecoderLock::makeDecoder(int videoCodec) {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::make_unique<qxh264dec>(videoCodec);
}

void AVDecoderLock::releaseDecoder(std::unique_ptr<qxh264dec> decoder) {
    if (!decoder) return;
    std::lock_guard<std::mutex> guard(m_lock);
    decoder.reset();
}

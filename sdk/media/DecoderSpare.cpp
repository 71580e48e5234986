#include "sdk/media/DecoderSpare.h"

#include <utility>

DecoderSpare::~DecoderSpare() { releaseDecoder(*m_decoderLock, std::move(m_parts.decoder)); }

DecoderSpare::Parts DecoderSpare::take() {
    std::lock_guard<std::mutex> l(m_lock);
    return std::exchange(m_parts, Parts{});
}

void DecoderSpare::give(Parts parts) {
    if (parts.decoder && parts.decoder->prepareForNextStream()) {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_parts.decoder) {
            m_parts = std::move(parts);
            return;
        }
    }
    releaseDecoder(*m_decoderLock, std::move(parts.decoder));
}

bool DecoderSpare::holdsDecoder() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_parts.decoder != nullptr;
}

std::unique_ptr<qxh264dec> DecoderSpare::makeDecoder(AVDecoderLock& lock) {
    lock.decoder_lock();
    auto decoder = std::make_unique<qxh264dec>();
    lock.decoder_unlock();
    return decoder;
}

void DecoderSpare::releaseDecoder(AVDecoderLock& lock, std::unique_ptr<qxh264dec> decoder) {
    if (!decoder) return;
    lock.decoder_lock();
    decoder.reset();
    lock.decoder_unlock();
}

/*
 * Holds at most one spare decoder and picture buffer under m_lock: take empties the slot and give
 * fills it only while it is empty. A decoder that is not kept, or is still held at destruction,
 * goes to the decoder lock's releaseDecoder.
 */
#include "sdk/media/DecoderSpare.h"

#include <utility>

DecoderSpare::~DecoderSpare() { m_decoderLock->releaseDecoder(std::move(m_parts.decoder)); }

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
    m_decoderLock->releaseDecoder(std::move(parts.decoder));
}

bool DecoderSpare::holdsDecoder() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_parts.decoder != nullptr;
}

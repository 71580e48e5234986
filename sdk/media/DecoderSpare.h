// The H.264 decoder and picture buffer a channel's live stream leaves behind when it stops, kept
// for the stream that replaces it on the same channel (a restart, a switch between main and sub
// stream, a retry): the next stream's decoder takes them instead of opening a new decoder and
// growing a new buffer. At most one set is kept; it is released with the last holder (the channel
// and its decoders), under the decoder lock like every decoder release: the runtime's lock it was
// made with, which the decoders that use the spare take too.
#pragma once

#include <memory>
#include <mutex>

#include "sdk/media/AVDecoderLock.h"
#include "sdk/media/qxh264dec.h"

class DecoderSpare {
public:
    struct Parts {
        std::unique_ptr<qxh264dec> decoder;
        PictureBuffer picture;
    };

    // lock null: a lock of its own.
    explicit DecoderSpare(std::shared_ptr<AVDecoderLock> lock)
        : m_decoderLock(lock ? std::move(lock) : std::make_shared<AVDecoderLock>()) {}
    ~DecoderSpare();
    DecoderSpare(const DecoderSpare&) = delete;
    DecoderSpare& operator=(const DecoderSpare&) = delete;

    // The kept parts (the decoder is null when none is kept).
    Parts take();
    // Keeps the parts for the next stream when none are kept yet and the decoder can start a new
    // stream as it is (open, single-threaded: see qxh264dec::prepareForNextStream); otherwise
    // releases them.
    void give(Parts parts);
    bool holdsDecoder();
    // The lock its decoders are made and released under.
    const std::shared_ptr<AVDecoderLock>& decoderLock() const { return m_decoderLock; }

private:
    const std::shared_ptr<AVDecoderLock> m_decoderLock;
    std::mutex m_lock;
    Parts m_parts;
};

/*
 * LockedQueue guards a FrameQueue with one mutex and two condition variables: m_cv wakes on
 * inserts and stops, m_stopCv only on stops and unpark. ParserFeed pushes input through the parser
 * in half-ring pieces; the free functions patch picture sizes, feed a frame to the decoder and
 * place a file frame's date.
 */
#include "sdk/media/MediaPipeline.h"

#include <algorithm>

#include "sdk/media/MediaClock.h"
#include "sdk/base/ByteOrder.h"

namespace media_detail {

PipelineThreads::~PipelineThreads() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& t : m_threads) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id()) {
            // Joining the calling thread would throw std::system_error (resource deadlock), so the
            // worker whose reset ran this destructor is detached instead.
            t.detach(); // the last reference was this worker's own: it is leaving now
        } else {
            t.join(); // already past its loop: it let its reference go
        }
    }
}

void LockedQueue::insertCopy(const FrameInfo& info, double arrivedAt) {
    FrameCopy copy(info);
    // An empty copy is dropped and no waiter is woken.
    if (!copy) return;
    copy.setArrivedAt(arrivedAt);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.insert(std::move(copy));
    }
    // Notified after the lock is released, so the woken worker does not block straight away on it.
    m_cv.notify_one();
}

void LockedQueue::waitForFrames(double seconds) {
    if (seconds <= 0) return;
    std::unique_lock<std::mutex> lk(m_lock);
    // The predicate returns at once if frames are already there, and absorbs spurious wakeups.
    m_cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return m_woken || m_queue.length() > 0; });
}

void LockedQueue::waitForStop(double seconds) {
    if (seconds <= 0) return;
    std::unique_lock<std::mutex> lk(m_lock);
    m_stopCv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return m_woken; });
}

void LockedQueue::wakeAll() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_woken = true;
    }
    m_cv.notify_all();
    m_stopCv.notify_all();
}

void LockedQueue::park(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lk(m_lock);
    m_stopCv.wait(lk, [&] { return m_woken || done(); });
}

void LockedQueue::unpark() {
    { std::lock_guard<std::mutex> guard(m_lock); } // a parked worker is waiting, or sees done()
    m_stopCv.notify_all();
}

bool LockedQueue::take(FrameCopy* frame, int* countBefore) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (countBefore) *countBefore = m_queue.length();
    return m_queue.deleteHead(frame) == 1;
}

int LockedQueue::length() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.length();
}

uint32_t LockedQueue::dataLength() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.dataLength();
}

void LockedQueue::clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.clear();
}

ParserFeed::ParserFeed() { frame_parser_create(&m_parser); }

ParserFeed::~ParserFeed() {
    if (m_parser) frame_parser_destroy(m_parser);
}

void ParserFeed::feed(const uint8_t* data, int length, const std::function<bool()>& go,
                      const std::function<void(FrameInfo&)>& onFrame) {
    if (!m_parser || !data || length <= 0) return;
    // 262144 bytes, half the ring.
    constexpr int kPiece = int(kFrameParserRingSize / 2);
    int offset = 0;
    do {
        int n = std::min(kPiece, length - offset);
        frame_parser_input(m_parser, data + offset, uint32_t(n));
        offset += n;
        // continue jumps to the loop test, so the remaining pieces still go in.
        if (!go()) continue; // frames wait in the parser for the next input
        FrameInfo info;
        while (frame_parser_next_frame(m_parser, &info) == FRAME_PARSER_OK) onFrame(info);
    } while (offset < length);
}

void correct_picture_size(FrameInfo& info, SizeRows rows) {
    if (!info.frame || !info.payload || info.payload < info.frame) return;
    const uint8_t* f = info.frame;
    const uint32_t ext_end = uint32_t(info.payload - info.frame); // 24 + extension length
    auto s16 = [&](int at) { return int32_t(int16_t(kry::get_le16(f + at))); };
    // Where multiplied, sizes are in units of 8 pixels: f[30] = 80 gives width 640.
    if (ext_end >= 32 && f[24] == 0x81 && f[28] == 0x80) {
        info.width = int32_t(f[30]) * 8;
        info.height = int32_t(f[31]) * 8;
        info.frame_rate = f[27];
    } else if (ext_end >= 36 && f[24] == 0x81 && f[28] == 0x82) {
        info.width = s16(32) * 8;
        info.height = s16(34) * 8;
        info.frame_rate = f[27];
    } else if (ext_end >= 32 && f[24] == 0x80 && f[28] == 0x81) {
        info.width = int32_t(f[26]) * 8;
        info.height = int32_t(f[27]) * 8;
        info.frame_rate = f[31];
    } else if (ext_end >= 36 && f[24] == 0x82 && f[32] == 0x81 && rows == SizeRows::Live) {
        info.width = s16(28);
        info.height = s16(30);
        info.frame_rate = f[35];
    } else if (ext_end >= 36 && f[24] == 0x82 && f[32] == 0x80 && rows == SizeRows::File) {
        info.width = s16(28) * 8;
        info.height = s16(30) * 8;
        info.frame_rate = f[35];
    }
}

bool decode_frame(qxh264dec& decoder, FrameCopy& frame, PictureBuffer& rgb, VideoPicture& picture) {
    const FrameInfo& info = frame.info();
    if (info.sub_kind == kFrameSubKindI) decoder.announcePictureSize(info.width, info.height);
    const uint8_t* unit = info.payload;
    const size_t blockSize = frame.blockSize();
    // unit and blockSize are read first, as argument evaluation order is unspecified and
    // releaseBytes is evaluated among the arguments.
    decoder.qxh264dec_decodeBlock(frame.releaseBytes(), blockSize, unit, int(info.payload_size), rgb, picture);
    return picture.valid();
}

double file_position(const FrameInfo& info, std::chrono::system_clock::time_point start,
                     std::chrono::system_clock::time_point end) {
    bool ok = false;
    // The frame's year counts from 2000; month, day and time go in as they are.
    auto moment = media_local_time(int(info.year) + 2000, int(info.month), int(info.day), int(info.hour),
                                   int(info.minute), int(info.second), &ok);
    if (!ok) return 0;
    const double span = std::chrono::duration<double>(end - start).count();
    // Start equal to end would divide by zero.
    if (span == 0) return 0;
    const double p = std::chrono::duration<double>(moment - start).count() / span;
    // A frame before start gives 0; nothing caps the top, so with start 0 and end 100 s a moment
    // at 150 s gives 1.5.
    return p > 0 ? p : 0;
}

} // namespace media_detail

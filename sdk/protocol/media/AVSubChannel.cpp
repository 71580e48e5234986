/*
 * Implements the auxiliary connection. Bytes arrive through processSubData: either as a stream,
 * which the base reassembles into packets for dispatchPacket, or as whole P2P units handled on the
 * spot. Each packet goes, by its first byte, to the zero-channel, playback, download or talk
 * decoder. Decoders are swapped under m_decoderLock, but fed and stopped outside it through
 * shared_ptr copies. Their output passes through Sink, first through the callback slot and then
 * through the delegate slot. The dates have to be set before a playback or download decoder is
 * created, because the create reads them.
 */
#include "sdk/protocol/media/AVSubChannel.h"

#include "sdk/base/ByteOrder.h"
#include "sdk/protocol/QXData.h"
#include "sdk/base/Log.h"

namespace {
constexpr int kSubHeader = QXData::kHeaderLength;

// A file's moment as the phone's calendar reads it; the epoch for fields out of range.
std::chrono::system_clock::time_point localMoment(const DateTime& t) {
    return media_local_time(t.fullYear(), t.month(), t.day(), t.hour(), t.minute(), t.second());
}
} // namespace

// The decoders' delegate: lives as long as any decoder that may call it, and reaches the
// connection only through the connection's callback slot.
// The decoders hold it, so stopping one never waits for a callback in progress: the stop comes
// from the main thread at a page turn, while a frame callback may be waiting for that thread.
struct AVSubChannel::Sink : AVDecoderDelegate,
                            AVFileDecoderDelegate,
                            AVFileDownDecoderDelegate,
                            AVAudioDecoderDelegate {
    // Shared with the base connection, so it stays valid for as long as the Sink does.
    std::shared_ptr<CallbackSlot> gate;
    // Used only inside gate->call, so only while the slot still holds the connection.
    AVSubChannel* owner;

    Sink(std::shared_ptr<CallbackSlot> g, AVSubChannel* o) : gate(std::move(g)), owner(o) {}

    template <class F> void relay(F&& call) {
        // Two slots in a row: the callback slot cuts calls off after invalidate, and the delegate
        // slot cuts them off after setDelegate replaces the delegate.
        gate->call([&](AVMediaChannel*) { owner->m_delegate.call(call); });
    }

    // Zero channel.
    void didReceivedVideoPicture(AVDecoder*, const VideoPicture& picture, uint64_t) override {
        // A zero-channel picture has no play position, so 0.0 is passed as the percent.
        relay([&](AVSubChannelDelegate* d) { d->didReceivedVideoPicture(owner, picture, 0.0); });
    }
    void didReceivedRecordData(AVDecoder*, const uint8_t* data, int len, int w, int h, int rate) override {
        // true marks the frame as the zero channel's.
        relay([&](AVSubChannelDelegate* d) { d->didReceivedRecordData(owner, data, len, w, h, rate, true); });
    }
    void didReceivedAudioData(AVDecoder*, const uint8_t* pcm, int len, int rate) override {
        relay([&](AVSubChannelDelegate* d) { d->didReceivedAudioData(owner, pcm, len, rate); });
    }
    // Playback.
    void didReceivedVideoPicture(AVFileDecoder*, const VideoPicture& picture, double percent) override {
        relay([&](AVSubChannelDelegate* d) { d->didReceivedVideoPicture(owner, picture, percent); });
    }
    void didReceivedAudioData(AVFileDecoder*, const uint8_t* pcm, int len, int rate) override {
        relay([&](AVSubChannelDelegate* d) { d->didReceivedAudioData(owner, pcm, len, rate); });
    }
    void didReceivedRecordData(AVFileDecoder*, const uint8_t* data, int len, int w, int h, int rate) override {
        // false marks the frame as the playback's.
        relay([&](AVSubChannelDelegate* d) { d->didReceivedRecordData(owner, data, len, w, h, rate, false); });
    }
    void isPauseFileData(AVFileDecoder*, bool pause) override {
        relay([&](AVSubChannelDelegate* d) { d->isPauseFileData(owner, pause); });
    }
    // Download.
    void didReceivedVideoData(AVFileDownDecoder*, const uint8_t* data, int len, int w, int h, int rate,
                              double percent) override {
        relay([&](AVSubChannelDelegate* d) { d->didReceivedVideoDownData(owner, data, len, w, h, rate, percent); });
    }
    // Talk.
    void didReceivedAudioData(AVAudioDecoder*, const uint8_t* pcm, int len, int rate) override {
        // The talk decoder's audio goes to didReceivedVoiceTalkData, not to didReceivedAudioData.
        relay([&](AVSubChannelDelegate* d) { d->didReceivedVoiceTalkData(owner, pcm, len, rate); });
    }
};

AVSubChannel::AVSubChannel(DeviceInfo* devInfo, MediaChannelSettings settings)
    : AVMediaChannel(devInfo, std::move(settings), "SubChannel") {
    // The Sink is built after the base, because it takes the base's slot; the decoders and their
    // clocks keep it alive.
    m_sink = std::make_shared<Sink>(gate(), this);
}

AVSubChannel::~AVSubChannel() {
    // This runs here and not in the base destructor, because there the overridden releaseDecoders
    // could no longer be called.
    invalidate();
    // The base destructor closes again; by then no id is left, so its close does nothing.
    delete_connection();
}

int AVSubChannel::registerToDevice_uid(const uint8_t* uid, int length, bool isResponse) {
    uint8_t req[kSubHeader];
    const int n = QXData::requestSub0xf1Data(req, kSubHeader, uid, length);
    // When no request could be built, -1 is returned and nothing is sent.
    if (n <= 0) return -1;
    return registerWith(req, n, isResponse, "辅连接超时");
}

void AVSubChannel::getVideoFileStartEndDate(const DirInfo* info) {
    // A null info leaves the earlier dates in place.
    if (!info) return;
    std::lock_guard<std::mutex> l(m_decoderLock);
    // Read by the next createFileDecoder.
    m_fileStartDate = localMoment(info->startTime());
    m_fileEndDate = localMoment(info->endTime());
}

void AVSubChannel::getVideoDownStartEndDate(const DirInfo* info) {
    if (!info) return;
    std::lock_guard<std::mutex> l(m_decoderLock);
    m_downStartDate = localMoment(info->startTime());
    m_downEndDate = localMoment(info->endTime());
}

template <class T> std::shared_ptr<T> AVSubChannel::take(std::shared_ptr<T>& field) const {
    std::lock_guard<std::mutex> l(m_decoderLock);
    // The field is moved out under the lock and left null, so the caller stops the decoder without
    // holding the lock.
    return std::move(field);
}

template <class T> std::shared_ptr<T> AVSubChannel::peek(const std::shared_ptr<T>& field) const {
    std::lock_guard<std::mutex> l(m_decoderLock);
    // The copy keeps the decoder alive while the caller uses it, even if another thread deletes it
    // in the meantime.
    return field;
}

// ---- Decoders -----------------------------------------------------------------------------------

void AVSubChannel::createDecoder() {
    // The Sink serves both as the delegate and as the object the clock keeps alive.
    auto fresh = AVDecoder::initWithDelegate(m_sink, decoderClock(m_sink));
    fresh->useDecoderLock(settings().decoders);
    std::shared_ptr<AVDecoder> old;
    {
        std::lock_guard<std::mutex> l(m_decoderLock);
        old = std::move(m_decoder);
        m_decoder = std::move(fresh);
    }
    // The old decoder is stopped after the lock is released, as the lock's rule requires.
    if (old) old->stopDecodeThread();
}

bool AVSubChannel::createDecoderIfNone() {
    {
        std::lock_guard<std::mutex> l(m_decoderLock);
        // This first check only saves building a decoder when one already exists.
        if (m_decoder) return false;
    }
    auto fresh = AVDecoder::initWithDelegate(m_sink, decoderClock(m_sink));
    fresh->useDecoderLock(settings().decoders);
    std::shared_ptr<AVDecoder> lost; // made by a racing create meanwhile: the first one stays
    {
        std::lock_guard<std::mutex> l(m_decoderLock);
        // Checked again, because another thread may have installed a decoder meanwhile. Example:
        // two threads both see null and both build one; the first to lock again installs its
        // decoder and returns true, the second stops its own and returns false.
        if (m_decoder) lost = std::move(fresh);
        else m_decoder = std::move(fresh);
    }
    if (lost) {
        lost->stopDecodeThread();
        return false;
    }
    return true;
}

void AVSubChannel::deleteDecoder() {
    if (auto old = take(m_decoder)) old->stopDecodeThread();
}

void AVSubChannel::createFileDecoder() {
    auto fresh = AVFileDecoder::initWithDelegate(m_sink, decoderClock(m_sink));
    fresh->useDecoderLock(settings().decoders);
    std::shared_ptr<AVFileDecoder> old;
    {
        std::lock_guard<std::mutex> l(m_decoderLock);
        // The dates are read under the lock, so a concurrent getVideoFileStartEndDate cannot
        // change one of them between the two setters.
        fresh->setStartTime(m_fileStartDate);
        fresh->setEndTime(m_fileEndDate);
        fresh->startDecodeThread();
        old = std::move(m_fileDecoder);
        m_fileDecoder = fresh;
    }
    if (old) old->stopDecodeThread();
}

void AVSubChannel::deleteFileDecoder() {
    if (auto old = take(m_fileDecoder)) old->stopDecodeThread();
}

void AVSubChannel::createDownDecoder() {
    // Set before the decoder exists: a 0xbb packet that arrives in between raises the download
    // flag and finds no decoder, instead of reaching the playback decoder.
    m_isFileDown = true;
    auto fresh = AVFileDownDecoder::initWithDelegate(m_sink, decoderClock(m_sink));
    std::shared_ptr<AVFileDownDecoder> old;
    {
        std::lock_guard<std::mutex> l(m_decoderLock);
        fresh->setStartTime(m_downStartDate);
        fresh->setEndTime(m_downEndDate);
        fresh->startDecodeThread();
        old = std::move(m_downDecoder);
        m_downDecoder = fresh;
    }
    if (old) old->stopDecodeThread();
}

void AVSubChannel::deleteDownDecoder() {
    // Cleared first, so 0xbb packets that arrive after this take the playback path.
    m_isFileDown = false;
    if (auto old = take(m_downDecoder)) old->stopDecodeThread();
}

void AVSubChannel::createAudioDecoder() {
    auto fresh = AVAudioDecoder::initWithDelegate(m_sink, decoderClock(m_sink));
    std::shared_ptr<AVAudioDecoder> old;
    {
        std::lock_guard<std::mutex> l(m_decoderLock);
        old = std::move(m_audioDecoder);
        m_audioDecoder = std::move(fresh);
    }
    if (old) old->stopAudioDecodeThread();
}

void AVSubChannel::deleteAudioDecoder() {
    if (auto old = take(m_audioDecoder)) old->stopAudioDecodeThread();
}

// Called by invalidate. deleteDownDecoder also clears the download mode.
void AVSubChannel::releaseDecoders() {
    deleteDecoder();
    deleteFileDecoder();
    deleteDownDecoder();
    deleteAudioDecoder();
}

bool AVSubChannel::hasDecoder() const { return peek(m_decoder) != nullptr; }
bool AVSubChannel::hasFileDecoder() const { return peek(m_fileDecoder) != nullptr; }
bool AVSubChannel::hasDownDecoder() const { return peek(m_downDecoder) != nullptr; }
bool AVSubChannel::hasAudioDecoder() const { return peek(m_audioDecoder) != nullptr; }

void AVSubChannel::pauseVideoFile() {
    // Without a playback decoder this does nothing, as do the other three speed calls.
    if (auto d = peek(m_fileDecoder)) d->playSpeed_turnPause();
}
void AVSubChannel::continueVideoFile() {
    if (auto d = peek(m_fileDecoder)) d->playSpeed_turnNormal();
}
void AVSubChannel::quickPlayVideoFile() {
    if (auto d = peek(m_fileDecoder)) d->playSpeed_turnQuick();
}
void AVSubChannel::slowPlayVideoFile() {
    if (auto d = peek(m_fileDecoder)) d->playSpeed_turnSlow();
}

// ---- Receiving ----------------------------------------------------------------------------------

void AVSubChannel::processSubData(int connId, const uint8_t* data, int len, bool isP2P_frame,
                                  uint16_t /*media_type*/, uint16_t /*frame_type*/) {
    if (!data || len <= 0) return;
    // Every non-empty block is counted before it is routed, even a P2P block too short to be used.
    countBytes(len);
    if (!isP2P_frame) {
        takeStreamBytes(connId, data, len);
        return;
    }
    // One whole media unit from the P2P client; a block shorter than a header is noise.
    if (len < kSubHeader) return;
    switch (data[0]) {
    // A 0xbc block on the P2P path is only logged; zero-channel packets are taken on the stream
    // path in dispatchPacket.
    case 0xbc: kryLog(LogTag::Channel, "SubChannel: frame-mode 0xbc block dropped (%i bytes)", len); break;
    case 0x1d:
        raise(m_isRevVoiceTalk);
        // Talk audio is fed without its header.
        if (auto d = peek(m_audioDecoder)) d->inputToAudioDecoder_data(data + kSubHeader, len - kSubHeader);
        break;
    default:
        raise(m_isRevZeroFrame);
        // Any other first byte counts as zero-channel data and goes whole, header included, to the
        // decoder.
        if (auto d = peek(m_decoder)) d->inputToDecoder_data(data, len);
        break;
    }
}

void AVSubChannel::dispatchPacket(int connId, const uint8_t* pkt, int len) {
    // The payload follows the fixed header of kSubHeader bytes, and n is its length.
    const uint8_t* payload = pkt + kSubHeader;
    const int n = len - kSubHeader;
    switch (pkt[0]) {
    case 0x1d:
        raise(m_isRevVoiceTalk);
        if (auto d = peek(m_audioDecoder)) d->inputToAudioDecoder_data(payload, n);
        break;
    case 0xbb:
        // Download and playback both arrive as 0xbb; m_isFileDown decides which decoder gets the
        // packet.
        if (m_isFileDown.load()) {
            raise(m_isRevDownFrame);
            auto d = peek(m_downDecoder);
            // Little-endian length at offset 4. A value of zero or less, or 0x12 at byte 15, sets
            // the end mark instead of feeding data.
            const int32_t declared = int32_t(kry::get_le32(pkt + 4));
            if (declared <= 0 || pkt[15] == 0x12) {
                if (d) d->setIsEnd(true); // the device has sent the whole file
            } else if (d) {
                // Each data packet clears the end mark before its payload is fed.
                d->setIsEnd(false);
                d->inputToDecoder_data(payload, n);
            }
        } else {
            raise(m_isRevFileFrame);
            if (auto d = peek(m_fileDecoder)) d->inputToDecoder_data(payload, n);
        }
        break;
    case 0xbc:
        raise(m_isRevZeroFrame);
        if (auto d = peek(m_decoder)) d->inputToDecoder_data(payload, n);
        break;
    // Completes a registerWith that is waiting, through the base.
    case 0xf1: onRegistrationAnswer(connId); break;
    // Packets of any other type are dropped.
    default: break;
    }
}

#include "sdk/protocol/media/AVVideoChannel.h"

#include "sdk/protocol/QXData.h"
#include "sdk/base/Log.h"

namespace {
constexpr int kHeader = QXData::kHeaderLength;
}

// The decoder's delegate: lives as long as any decoder that may call it, and reaches the channel
// only through the channel's callback slot.
// The decoders hold it, so stopping one never waits for a callback in progress: the stop comes
// from the main thread at a page turn, while a frame callback may be waiting for that thread.
struct AVVideoChannel::Sink : AVDecoderDelegate {
    std::shared_ptr<CallbackSlot> gate;
    AVVideoChannel* owner;

    Sink(std::shared_ptr<CallbackSlot> g, AVVideoChannel* o) : gate(std::move(g)), owner(o) {}

    template <class F> void relay(F&& call) {
        gate->call([&](AVMediaChannel*) { owner->m_delegate.call(call); });
    }

    void didReceivedVideoPicture(AVDecoder*, const VideoPicture& picture, uint64_t dataFlow) override {
        relay([&](AVVideoChannelDelegate* d) {
            d->didReceivedVideoPicture(owner, owner->videoNum(), picture, owner->connectionKind(),
                                       owner->get_isProxy() ? 1 : 0, owner->netSpeed(), dataFlow);
        });
    }
    void didReceivedRecordData(AVDecoder*, const uint8_t* data, int len, int width, int height,
                               int frameRate) override {
        relay([&](AVVideoChannelDelegate* d) {
            d->didReceivedRecordData(owner, owner->videoNum(), data, len, width, height, frameRate);
        });
    }
    void didReceivedAudioData(AVDecoder*, const uint8_t* pcm, int len, int sampleRate) override {
        relay([&](AVVideoChannelDelegate* d) { d->didReceivedAudioData(owner, owner->videoNum(), pcm, len, sampleRate); });
    }
};

AVVideoChannel::AVVideoChannel(DeviceInfo* devInfo, MediaChannelSettings settings)
    : AVMediaChannel(devInfo, std::move(settings), "VideoChannel") {
    m_sink = std::make_shared<Sink>(gate(), this);
}

AVVideoChannel::~AVVideoChannel() {
    invalidate();
    delete_connection();
}

void AVVideoChannel::delete_connection() {
    if (conn_id() == 0) return;
    kryLog(LogTag::Channel, "AVVideoChannel::断开连接开始 conn_id = %i ", conn_id());
    AVMediaChannel::delete_connection();
}

int AVVideoChannel::registerToDevice_uid(const uint8_t* uid, int length, int videoNum, bool isResponse) {
    m_videoNum = videoNum;
    uint8_t req[kHeader];
    const int n = QXData::register0xf1Data(req, kHeader, uid, length, videoNum);
    if (n <= 0) return -1;
    return registerWith(req, n, isResponse, "通道连接超时");
}

void AVVideoChannel::createDecoder() {
    auto fresh = AVDecoder::initWithDelegate(m_sink, decoderClock(m_sink));
    // A stream that replaces another one on this channel takes over its decoder and buffer.
    fresh->useDecoderSpare(m_spare);
    std::shared_ptr<AVDecoder> old;
    {
        std::lock_guard<std::mutex> l(m_decoderLock);
        old = std::move(m_decoder);
        m_decoder = std::move(fresh);
    }
    if (old) old->stopDecodeThread();
}

void AVVideoChannel::deleteDecoder() {
    m_isPlaying = false;
    std::shared_ptr<AVDecoder> old;
    {
        std::lock_guard<std::mutex> l(m_decoderLock);
        old = std::move(m_decoder);
    }
    if (old) old->stopDecodeThread();
}

bool AVVideoChannel::hasDecoder() const {
    std::lock_guard<std::mutex> l(m_decoderLock);
    return m_decoder != nullptr;
}

void AVVideoChannel::feed(const uint8_t* data, int len) {
    std::shared_ptr<AVDecoder> dec;
    {
        std::lock_guard<std::mutex> l(m_decoderLock);
        dec = m_decoder;
    }
    if (dec && len > 0) dec->inputToDecoder_data(data, len);
}

void AVVideoChannel::processVideoData(int connId, const uint8_t* data, int len, bool isP2P_frame,
                                      uint16_t /*media_type*/, uint16_t frame_type) {
    if (!data || len <= 0) return;
    countBytes(len);
    if (!isP2P_frame) {
        takeStreamBytes(connId, data, len);
        return;
    }
    // One whole media frame from the P2P client; anything shorter than a frame header is noise.
    if (len < kHeader) return;
    m_netSpeed = (frame_type >> 8) & 7;
    // Playing before the first-frame flag: a waiter woken by the flag must see the channel playing.
    m_isPlaying = true;
    m_carriedFrames = true;
    raise(m_isRevFrame);
    feed(data, len);
}

void AVVideoChannel::dispatchPacket(int connId, const uint8_t* pkt, int len) {
    switch (pkt[0]) {
    case 0xbc:
        m_isPlaying = true;
        m_carriedFrames = true;
        raise(m_isRevFrame);
        feed(pkt + kHeader, len - kHeader);
        break;
    case 0xf1: onRegistrationAnswer(connId); break;
    default: break;
    }
}

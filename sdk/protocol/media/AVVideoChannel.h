// AVVideoChannel: the media connection of one live channel. It is registered with the login id
// and the channel number, takes the channel's live video and audio (0xbc packets, or whole frames
// from the P2P client), feeds them to the channel's decoder and relays the decoder's pictures,
// raw frames and sound to its owner.
#pragma once

#include "sdk/media/AVDecoder.h"
#include "sdk/media/DecoderSpare.h"
#include "sdk/protocol/media/AVMediaChannel.h"

#include <atomic>
#include <memory>
#include <mutex>

class AVVideoChannel;

// The owner of a live connection. Calls arrive on the channel decoder's threads.
class AVVideoChannelDelegate {
public:
    virtual ~AVVideoChannelDelegate() = default;
    // One decoded picture as the decoder made it (see VideoPicture), with the connection's kind,
    // relay flag, bandwidth class and the decoder's byte count. By default it is handed to
    // didReceivedVideoData as RGB24.
    virtual void didReceivedVideoPicture(AVVideoChannel* channel, int videoNum, const VideoPicture& picture, int isP2P,
                                         int isProxy, int bandWidth, uint64_t dataFlow) {
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoData(channel, videoNum, p, picture.width, picture.height, isP2P, isProxy, bandWidth,
                                 dataFlow);
    }
    // The same as packed RGB24.
    virtual void didReceivedVideoData(AVVideoChannel* channel, int videoNum, const uint8_t* rgb, int width,
                                      int height, int isP2P, int isProxy, int bandWidth, uint64_t dataFlow) {
        (void)channel, (void)videoNum, (void)rgb, (void)width, (void)height, (void)isP2P, (void)isProxy,
            (void)bandWidth, (void)dataFlow;
    }
    // One raw H.264 frame, for local recording.
    virtual void didReceivedRecordData(AVVideoChannel* channel, int videoNum, const uint8_t* data, int len,
                                       int width, int height, int frameRate) = 0;
    // 16-bit PCM.
    virtual void didReceivedAudioData(AVVideoChannel* channel, int videoNum, const uint8_t* pcm, int len,
                                      int sampleRate) = 0;
};

class AVVideoChannel : public AVMediaChannel {
public:
    // The record is not owned and must outlive the connection. Opens nothing.
    explicit AVVideoChannel(DeviceInfo* devInfo, MediaChannelSettings settings = {});
    ~AVVideoChannel() override;

    // Replaces the delegate. Returns once no call into the previous one is still running on
    // another thread (a call on the calling thread itself is not waited for), and no call reaches
    // it afterwards.
    void setDelegate(AVVideoChannelDelegate* delegate) { m_delegate.set(delegate); }
    AVVideoChannelDelegate* delegate() const { return m_delegate.get(); }

    // Received bytes (the receiving thread): stream bytes of the command protocol, or one whole
    // media frame from the P2P client (isP2P_frame), whose frame type carries the bandwidth class.
    void processVideoData(int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                          uint16_t frame_type);

    // Registers the connection for a channel: 1 registered (or sent, when no confirmation is
    // awaited), -3 no confirmation in time, or the negative send result.
    int registerToDevice_uid(const uint8_t* uid, int length, int videoNum, bool isResponse);
    // Only records the channel (live video travels on the control connection).
    void registerSingleToDeice_videoNum(int videoNum) { m_videoNum = videoNum; }

    // A new decoder (an existing one is stopped and released first).
    void createDecoder();
    // Clears isPlaying, stops and releases the decoder.
    void deleteDecoder();
    bool hasDecoder() const;

    // Closes the connection (logged).
    void delete_connection();

    void set_dataFlow(int value) { resetBytes(uint64_t(value < 0 ? 0 : value)); }

    int videoNum() const { return m_videoNum.load(); }
    bool isPlaying() const { return m_isPlaying.load(); }
    bool isRevFrame() const { return m_isRevFrame.load(); }
    // Frames have arrived on this channel since it was made: some of an earlier stream may still
    // be on their way when a new one is requested.
    bool hasCarriedFrames() const { return m_carriedFrames.load(); }
    void setIsRevFrame(bool v) {
        if (v) raise(m_isRevFrame);
        else m_isRevFrame = false;
    }
    // Waits until a frame arrives (isRevFrame); true when it did within the time.
    bool waitRevFrame(std::chrono::milliseconds timeout) { return waitFlag(m_isRevFrame, timeout); }
    int netSpeed() const { return m_netSpeed.load(); }

private:
    struct Sink;

    void dispatchPacket(int connId, const uint8_t* pkt, int len) override;
    void releaseDecoders() override { deleteDecoder(); }
    void feed(const uint8_t* data, int len);

    ListenerSlot<AVVideoChannelDelegate> m_delegate;
    std::atomic<int> m_videoNum{0};
    std::atomic<int> m_netSpeed{0};
    std::atomic<bool> m_isPlaying{false};
    std::atomic<bool> m_isRevFrame{false};
    std::atomic<bool> m_carriedFrames{false};

    std::shared_ptr<Sink> m_sink;
    mutable std::mutex m_decoderLock; // the field; never held while feeding or stopping
    std::shared_ptr<AVDecoder> m_decoder;
    // The decoder and picture buffer of the channel's previous stream, for the next one.
    const std::shared_ptr<DecoderSpare> m_spare = std::make_shared<DecoderSpare>(settings().decoders);
};

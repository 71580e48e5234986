// AVSubChannel: a logged-in device's auxiliary media connection. It carries record playback and
// record download (0xbb), the zero-channel mosaic (0xbc) and the device's half of a two-way talk
// (0x1d), feeds each to its own decoder and relays the decoders' output to its owner.
#pragma once

#include "sdk/media/AVAudioDecoder.h"
#include "sdk/media/AVDecoder.h"
#include "sdk/media/AVFileDecoder.h"
#include "sdk/media/AVFileDownDecoder.h"
#include "sdk/protocol/DirInfo.h"
#include "sdk/protocol/media/AVMediaChannel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class AVSubChannel;

// The owner of the auxiliary connection. Calls arrive on the decoders' threads.
class AVSubChannelDelegate {
public:
    virtual ~AVSubChannelDelegate() = default;
    // A playback picture with its position in the file (0..1), or a zero-channel picture (0), as
    // the decoder made it (see VideoPicture). By default it is handed to didReceivedVideoData as
    // RGB24.
    virtual void didReceivedVideoPicture(AVSubChannel* channel, const VideoPicture& picture, double percent) {
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoData(channel, p, picture.width, picture.height, percent);
    }
    // The same as packed RGB24.
    virtual void didReceivedVideoData(AVSubChannel* channel, const uint8_t* rgb, int width, int height,
                                      double percent) {
        (void)channel, (void)rgb, (void)width, (void)height, (void)percent;
    }
    virtual void didReceivedAudioData(AVSubChannel* channel, const uint8_t* pcm, int len, int sampleRate) = 0;
    // A raw H.264 frame of the playback (fromZero false) or of the zero channel (fromZero true).
    virtual void didReceivedRecordData(AVSubChannel* channel, const uint8_t* data, int len, int width, int height,
                                       int frameRate, bool fromZero) = 0;
    // The playback queue ran full (true: the device should pause sending) or empty again.
    virtual void isPauseFileData(AVSubChannel* channel, bool pause) = 0;
    // A downloaded frame (null with len 0 at the end of the download) and the progress (0..1).
    virtual void didReceivedVideoDownData(AVSubChannel* channel, const uint8_t* data, int len, int width,
                                          int height, int frameRate, double percent) = 0;
    // The device's talk audio, 16-bit PCM.
    virtual void didReceivedVoiceTalkData(AVSubChannel* channel, const uint8_t* pcm, int len, int sampleRate) = 0;
};

class AVSubChannel : public AVMediaChannel {
public:
    using time_point = std::chrono::system_clock::time_point;

    // The record is not owned and must outlive the connection. Opens nothing.
    explicit AVSubChannel(DeviceInfo* devInfo, MediaChannelSettings settings = {});
    // Stops the decoders and closes the connection.
    ~AVSubChannel() override;

    // Replaces the delegate. Returns once no call into the previous one is still running on
    // another thread (a call on the calling thread itself is not waited for), and no call reaches
    // it afterwards.
    void setDelegate(AVSubChannelDelegate* delegate) { m_delegate.set(delegate); }
    AVSubChannelDelegate* delegate() const { return m_delegate.get(); }

    // Received bytes (the receiving thread), as for a live connection.
    void processSubData(int connId, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                        uint16_t frame_type);

    // Registers the auxiliary connection: 1, -3 no confirmation in time, or the send result.
    int registerToDevice_uid(const uint8_t* uid, int length, bool isResponse);

    // The start and end moments of a recorded file, for the play position (playback) or the
    // progress (download).
    void getVideoFileStartEndDate(const DirInfo* info);
    void getVideoDownStartEndDate(const DirInfo* info);

    // Each create stops and releases a decoder of the same kind that still exists.
    void createDecoder();       // zero channel
    // A zero-channel decoder unless one exists already; true when it made one.
    bool createDecoderIfNone();
    void deleteDecoder();
    void createFileDecoder();   // playback, started with the file's start and end
    void deleteFileDecoder();
    void createDownDecoder();   // download (sets the download mode)
    void deleteDownDecoder();   // (clears it)
    void createAudioDecoder();  // the device's talk audio
    void deleteAudioDecoder();

    bool hasDecoder() const;
    bool hasFileDecoder() const;
    bool hasDownDecoder() const;
    bool hasAudioDecoder() const;

    // Play speed of the playback decoder (the device is told separately).
    void pauseVideoFile();
    void continueVideoFile();
    void quickPlayVideoFile();
    void slowPlayVideoFile();

    bool isFileDown() const { return m_isFileDown.load(); }

#define KRY_SUB_FLAG(Name, field)                                                                            \
    bool Name() const { return field.load(); }                                                                \
    bool wait_##Name(std::chrono::milliseconds timeout) { return waitFlag(field, timeout); }                 \
    void field##_set(bool v) {                                                                                \
        if (v) raise(field);                                                                                  \
        else field = false;                                                                                   \
    }
    KRY_SUB_FLAG(isRevFileFrame, m_isRevFileFrame)
    KRY_SUB_FLAG(isRevDownFrame, m_isRevDownFrame)
    KRY_SUB_FLAG(isRevZeroFrame, m_isRevZeroFrame)
    KRY_SUB_FLAG(isRevVoiceTalk, m_isRevVoiceTalk)
#undef KRY_SUB_FLAG
    void setIsRevFileFrame(bool v) { m_isRevFileFrame_set(v); }
    void setIsRevDownFrame(bool v) { m_isRevDownFrame_set(v); }
    void setIsRevZeroFrame(bool v) { m_isRevZeroFrame_set(v); }
    void setIsRevVoiceTalk(bool v) { m_isRevVoiceTalk_set(v); }

private:
    struct Sink;

    void dispatchPacket(int connId, const uint8_t* pkt, int len) override;
    void releaseDecoders() override;
    template <class T> std::shared_ptr<T> take(std::shared_ptr<T>& field) const;
    template <class T> std::shared_ptr<T> peek(const std::shared_ptr<T>& field) const;

    ListenerSlot<AVSubChannelDelegate> m_delegate;
    std::atomic<bool> m_isFileDown{false};
    std::atomic<bool> m_isRevFileFrame{false};
    std::atomic<bool> m_isRevDownFrame{false};
    std::atomic<bool> m_isRevZeroFrame{false};
    std::atomic<bool> m_isRevVoiceTalk{false};

    std::shared_ptr<Sink> m_sink;
    mutable std::mutex m_decoderLock; // the four fields and the dates; never held while feeding or stopping
    std::shared_ptr<AVDecoder> m_decoder;
    std::shared_ptr<AVFileDecoder> m_fileDecoder;
    std::shared_ptr<AVFileDownDecoder> m_downDecoder;
    std::shared_ptr<AVAudioDecoder> m_audioDecoder;
    time_point m_fileStartDate{}, m_fileEndDate{}, m_downStartDate{}, m_downEndDate{};
};

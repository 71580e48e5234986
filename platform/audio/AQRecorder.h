// Microphone capture for two-way talk: 8000 Hz mono 16-bit PCM in 640-byte buffers (320 samples,
// 40 ms), each handed to the delegate on the recorder's own thread, 25 a second while recording.
//
// The samples come from a CaptureSource: the default OpenAL capture device, or one given by the
// caller (tests). create() answers null with status NoCaptureDevice when there is no microphone,
// so the talk fails with a clear result at once instead of sending nothing.
//
// startRecording while recording and pauseRecording while paused change nothing. The delegate is
// held weakly; without one the buffers are captured and dropped. Destroying the recorder stops its
// thread (a callback that is running finishes first).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio {

class AQRecorder;

class AQRecorderDelegate {
public:
    virtual ~AQRecorderDelegate() = default;
    // One filled buffer (640 bytes of 16-bit mono PCM at 8000 Hz), on the recorder's thread.
    virtual void bufferDidFilled(AQRecorder& recorder, const uint8_t* data, size_t size) = 0;
};

// Where captured samples come from. Called on the recorder's thread only (start/stop also from
// the threads that start and pause the recorder, never at the same time as read()).
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Samples ready to read now.
    virtual size_t availableSamples() = 0;
    // Reads exactly `count` samples (count <= availableSamples()).
    virtual void read(int16_t* samples, size_t count) = 0;
};

// The capture format, as the talk sends it.
struct AudioStreamFormat {
    double sampleRate = 8000.0;
    uint32_t bytesPerPacket = 2;
    uint32_t framesPerPacket = 1;
    uint32_t bytesPerFrame = 2;
    uint32_t channelsPerFrame = 1;
    uint32_t bitsPerChannel = 16;
};

struct RecordState {
    AudioStreamFormat dataFormat;
    uint32_t bufferByteSize = 0;
    bool recording = false;
};

class AQRecorder : public std::enable_shared_from_this<AQRecorder> {
public:
    enum class Status { Ok, NoCaptureDevice, CaptureFailed };
    static constexpr int kBufferCount = 3;

    // The default microphone through OpenAL capture.
    static std::shared_ptr<AQRecorder> create(Status* status = nullptr);
    static std::shared_ptr<AQRecorder> create(std::unique_ptr<CaptureSource> source, Status* status = nullptr);
    // Whether a capture device can be opened now.
    static bool captureDeviceAvailable();
    static const char* statusText(Status s);

    ~AQRecorder();
    AQRecorder(const AQRecorder&) = delete;
    AQRecorder& operator=(const AQRecorder&) = delete;

    // True when recording afterwards.
    bool startRecording();
    // True when paused afterwards. The capture device is released while paused; startRecording
    // opens it again.
    bool pauseRecording();
    void stopRecording();
    bool isRecording() const { return m_recording.load(); }

    void setDelegate(std::weak_ptr<AQRecorderDelegate> delegate);
    std::weak_ptr<AQRecorderDelegate> delegate() const;
    RecordState recordState() const;
    // Seconds of sound captured since creation.
    double currentTime() const;
    uint64_t buffersDelivered() const { return m_delivered.load(); }

    // Buffer size for a format: rate x bytes per packet x 0.04 s, capped at 65536.
    static uint32_t computeBufferByteSize(const AudioStreamFormat& format, double seconds = 0.04);

private:
    explicit AQRecorder(std::unique_ptr<CaptureSource> source);
    void run(std::shared_ptr<std::atomic<bool>> alive);

    std::unique_ptr<CaptureSource> m_source;
    RecordState m_state;
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_quit{false};
    std::atomic<uint64_t> m_delivered{0};
    std::atomic<uint64_t> m_samples{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::weak_ptr<AQRecorderDelegate> m_delegate;
    std::mutex m_sourceMutex; // start/stop against read
    std::thread m_thread;
    // Read by the thread after it let go of the recorder (it may have been the last owner).
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace audio

/*
 * Captures microphone PCM on a thread of its own and hands fixed-size buffers to a weakly held
 * delegate. create() builds the recorder and starts that thread at once. The thread sleeps on
 * m_wake until startRecording sets m_recording, then polls every 10 ms and drains whole buffers
 * from the CaptureSource. m_mutex guards the recording and quit flags and the delegate, and
 * m_sourceMutex keeps the source's start and stop apart from its reads. Pausing and stopping
 * release the device; destruction sets m_quit, wakes the thread and joins it, or detaches it when
 * the last owner let go inside a callback.
 */
#include "platform/audio/AQRecorder.h"

#include "platform/audio/OpenALContext.h"

#include <chrono>
#include <cstdio>

namespace audio {

namespace {

// Sample rate of the capture, also the divisor in currentTime; OpenAL's capture ring is sized
// kRate / 2 = 4000 samples, half a second.
constexpr int kRate = 8000;

// The default capture device through OpenAL, opened on start and closed on stop.
class OpenALCapture : public CaptureSource {
public:
    ~OpenALCapture() override { stop(); }
    // Opens the device lazily, on the first start and again after stop closed it; false when no
    // device opens or the capture start leaves an ALC error.
    bool start() override {
        std::lock_guard lock(openALLock());
        if (!m_device)
            m_device = openCaptureDevice(kRate, AL_FORMAT_MONO16, kRate / 2);
        if (!m_device)
            return false;
        alcCaptureStart(m_device);
        return alcGetError(m_device) == ALC_NO_ERROR;
    }
    // Closing, not just stopping, lets go of the microphone; the null m_device turns later reads
    // into no-ops and lets start reopen.
    void stop() override {
        std::lock_guard lock(openALLock());
        if (!m_device)
            return;
        alcCaptureStop(m_device);
        alcCaptureCloseDevice(m_device);
        m_device = nullptr;
    }
    // A negative count from OpenAL is reported as zero.
    size_t availableSamples() override {
        std::lock_guard lock(openALLock());
        if (!m_device)
            return 0;
        ALCint n = 0;
        alcGetIntegerv(m_device, ALC_CAPTURE_SAMPLES, 1, &n);
        return n > 0 ? size_t(n) : 0;
    }
    void read(int16_t* samples, size_t count) override {
        std::lock_guard lock(openALLock());
        if (m_device)
            alcCaptureSamples(m_device, samples, ALCsizei(count));
    }

private:
    ALCdevice* m_device = nullptr;
};

} // namespace

// The "?" answer covers a Status value outside the three named ones.
const char* AQRecorder::statusText(Status s) {
    switch (s) {
    case Status::Ok: return "ok";
    case Status::NoCaptureDevice: return "no audio capture device";
    case Status::CaptureFailed: return "audio capture failed";
    }
    return "?";
}

// Probes by opening and at once closing the default capture device under the OpenAL lock, so
// nothing stays open.
bool AQRecorder::captureDeviceAvailable() {
    std::lock_guard lock(openALLock());
    ALCdevice* d = openCaptureDevice(kRate, AL_FORMAT_MONO16, kRate / 2);
    if (!d)
        return false;
    alcCaptureCloseDevice(d);
    return true;
}

// A zero bytesPerPacket falls back to bytesPerFrame. For the default format this is 8000 x 2 x
// 0.04 = 640 bytes; a zero rate or size gives 0, and anything above 65536 is clamped.
uint32_t AQRecorder::computeBufferByteSize(const AudioStreamFormat& format, double seconds) {
    const uint32_t perPacket = format.bytesPerPacket ? format.bytesPerPacket : format.bytesPerFrame;
    const double bytes = format.sampleRate * perPacket * seconds;
    if (bytes <= 0)
        return 0;
    return bytes > 65536 ? 65536 : uint32_t(bytes);
}

// Without a microphone no recorder and no thread are created, and the reason goes to stderr.
std::shared_ptr<AQRecorder> AQRecorder::create(Status* status) {
    if (!captureDeviceAvailable()) {
        std::fprintf(stderr, "AQRecorder: %s\n", statusText(Status::NoCaptureDevice));
        if (status)
            *status = Status::NoCaptureDevice;
        return nullptr;
    }
    return create(std::make_unique<OpenALCapture>(), status);
}

std::shared_ptr<AQRecorder> AQRecorder::create(std::unique_ptr<CaptureSource> source, Status* status) {
    if (!source) {
        if (status)
            *status = Status::NoCaptureDevice;
        return nullptr;
    }
    if (status)
        *status = Status::Ok;
    // The shared_ptr exists before the thread starts, so weak_from_this() works inside run; the
    // thread gets its own copy of m_alive, which can outlive the recorder.
    std::shared_ptr<AQRecorder> rec(new AQRecorder(std::move(source)));
    rec->m_thread = std::thread(&AQRecorder::run, rec.get(), rec->m_alive);
    return rec;
}

AQRecorder::AQRecorder(std::unique_ptr<CaptureSource> source) : m_source(std::move(source)) {
    // The size is fixed for the recorder's life; run reads it once to size its buffer.
    m_state.bufferByteSize = computeBufferByteSize(m_state.dataFormat);
}

// The flags are set under m_mutex so that the thread's wait predicates cannot miss them.
AQRecorder::~AQRecorder() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_recording = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // The last owner let go inside a callback: the thread ends as soon as it returns.
            *m_alive = false;
            m_thread.detach();
        } else
            m_thread.join();
    }
    // The source is stopped only after the thread has ended or been detached.
    std::lock_guard lock(m_sourceMutex);
    m_source->stop();
}

// Already recording answers true without touching the source; when the source fails, m_recording
// stays false. The notify wakes run's untimed wait.
bool AQRecorder::startRecording() {
    std::lock_guard lock(m_mutex);
    if (m_recording)
        return true;
    {
        std::lock_guard src(m_sourceMutex);
        if (!m_source->start()) {
            std::fprintf(stderr, "AQRecorder: %s\n", statusText(Status::CaptureFailed));
            return false;
        }
    }
    m_recording = true;
    m_wake.notify_all();
    return true;
}

bool AQRecorder::pauseRecording() {
    std::lock_guard lock(m_mutex);
    if (!m_recording)
        return true;
    m_recording = false;
    // The microphone is let go while paused, so no stale sound waits for the next start.
    std::lock_guard src(m_sourceMutex);
    m_source->stop();
    return true;
}

// Unlike pause, stop clears the flag and stops the source even when nothing is recording.
void AQRecorder::stopRecording() {
    {
        std::lock_guard lock(m_mutex);
        m_recording = false;
    }
    std::lock_guard src(m_sourceMutex);
    m_source->stop();
}

void AQRecorder::setDelegate(std::weak_ptr<AQRecorderDelegate> delegate) {
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::weak_ptr<AQRecorderDelegate> AQRecorder::delegate() const {
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

RecordState AQRecorder::recordState() const {
    std::lock_guard lock(m_mutex);
    RecordState s = m_state;
    s.recording = m_recording;
    return s;
}

// Counts only whole delivered buffers: 25 buffers of 320 samples make 8000 samples, 1.0 s.
double AQRecorder::currentTime() const { return double(m_samples.load()) / kRate; }

void AQRecorder::run(std::shared_ptr<std::atomic<bool>> alive) {
    // 640 bytes / 2 = 320 samples per buffer.
    const size_t samplesPerBuffer = m_state.bufferByteSize / 2;
    std::vector<int16_t> buffer(samplesPerBuffer);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // Poll the device a few times per buffer while recording; sleep until started otherwise.
            if (m_recording)
                m_wake.wait_for(lock, std::chrono::milliseconds(10), [&] { return m_quit.load(); });
            else
                m_wake.wait(lock, [&] { return m_quit || m_recording; });
            if (m_quit)
                return;
            if (!m_recording)
                continue;
        }
        // Drains every whole buffer that is ready; a partial buffer stays in the device until a
        // later poll.
        for (;;) {
            {
                std::lock_guard src(m_sourceMutex);
                // Checked under m_sourceMutex, so a pause or stop that has already run is seen
                // before the read.
                if (!m_recording || m_quit || m_source->availableSamples() < samplesPerBuffer)
                    break;
                m_source->read(buffer.data(), samplesPerBuffer);
            }
            // Both counters advance even when no delegate takes the buffer.
            m_samples += samplesPerBuffer;
            ++m_delivered;
            // The delegate is looked up for each buffer, so setDelegate takes effect on the next
            // one.
            std::shared_ptr<AQRecorderDelegate> d = delegate().lock();
            if (!d)
                continue;
            // The delegate may drop the last reference to the recorder while it runs.
            std::shared_ptr<AQRecorder> self = weak_from_this().lock();
            if (!self)
                return;
            d->bufferDidFilled(*this, reinterpret_cast<const uint8_t*>(buffer.data()), samplesPerBuffer * 2);
            // If self was the last owner, this reset runs the destructor on this thread, which
            // clears *alive and detaches; after that only the thread's own copy of the flag is
            // read.
            d.reset();
            self.reset();
            if (!*alive)
                return;
        }
    }
}

} // namespace audio

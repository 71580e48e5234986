// A camera's sound turned into what the live decoders play: 16-bit PCM, mono, 8000 Hz (the
// recorders' sound, so one player's output plays both kinds side by side), in blocks of a set
// number of samples. G.711 (mu-law, A-law) and AAC are decoded by libavcodec and resampled by
// libswresample. And the same sound as a recording keeps it: AAC (RecordSound).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct AVCodecLibrary;

namespace camera {

inline constexpr int kSoundRate = 8000;

class CameraSound {
public:
    // codecId: libavcodec's id of PCMU, PCMA or AAC; config: AAC's configuration. Nothing when the
    // decoder can't be opened.
    static std::unique_ptr<CameraSound> make(int codecId, int sampleRate, int channels, const std::vector<uint8_t>& config);
    ~CameraSound();
    CameraSound(const CameraSound&) = delete;
    CameraSound& operator=(const CameraSound&) = delete;

    // Decodes one packet; hands out every whole block of blockSamples samples (8000 Hz mono)
    // gathered so far. A packet that does not decode is dropped. At most a second of sound waits
    // for its block; beyond that the oldest goes.
    void decode(const uint8_t* data, int size, int blockSamples,
                const std::function<void(const int16_t* samples, int count)>& block);

private:
    CameraSound() = default;
    bool convert(AVFrame* frame);

    const AVCodecLibrary* m_av = nullptr;
    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    int m_swrRate = 0, m_swrFormat = -1, m_swrChannels = 0;
    std::vector<uint8_t> m_input; // the packet with the decoder's zeroed padding
    std::vector<int16_t> m_pending;
};

// What a stream's sound is: libavcodec's id of PCMU, PCMA or AAC, its rate and channels, and
// AAC's configuration.
struct SoundSource {
    int codecId = 0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<uint8_t> config;
    bool operator==(const SoundSource&) const = default;
};

// The sound of a recording: AAC frames for the MP4 file's sound track, with their times. A stream's
// AAC goes in as it came. G.711 is decoded and encoded to AAC-LC (mono, at the stream's rate, or
// the next rate AAC has) by libavcodec's own encoder: no sample entry for G.711 is played by the
// common players, AAC is, and at 8 kHz mono the encoding costs little.
//
// Times are microseconds on the stream's clock. An encoded frame is timed by the samples fed
// before it: the encoder's first frame begins before the first sound (its priming, which the file's
// edit list hides), and a gap in the stream's times of up to kMaxSilenceUs is filled with silence
// so that the sound keeps its place. A larger step (a longer loss, or the stream's clock jumping)
// is followed by the frames' times, with nothing filled in.
class RecordSound {
public:
    using Frame = std::function<void(const uint8_t* data, int size, int64_t timeUs)>;
    // Sound that never came is filled in up to this long; a longer gap is left to the file's times.
    static constexpr int64_t kMaxSilenceUs = 2'000'000;

    // Nothing when the codec is none of the three, AAC comes without its configuration, or the
    // libraries can't open a decoder or the encoder.
    static std::unique_ptr<RecordSound> make(const SoundSource& source);
    ~RecordSound();
    RecordSound(const RecordSound&) = delete;
    RecordSound& operator=(const RecordSound&) = delete;

    // What the track is: AAC with this AudioSpecificConfig and channels.
    const std::vector<uint8_t>& config() const { return m_config; }
    int channels() const { return m_channels; }
    const SoundSource& source() const { return m_source; }

    // The stream feeding the recording changed (another stream of the camera): its sound goes on
    // into the same track when it can (G.711 at a rate that encodes to the same AAC, or the same
    // AAC). False, and nothing changed, when it can't.
    bool follow(const SoundSource& source);

    // One packet of the stream at timeUs (-1 not known): hands out the AAC frames it completes.
    // A packet that does not decode is dropped.
    void add(const uint8_t* data, int size, int64_t timeUs, const Frame& out);
    // The frames the encoder still holds.
    void finish(const Frame& out);

private:
    RecordSound() = default;
    bool openDecoder(const SoundSource& source);
    void closeDecoder();
    void encode(const float* samples, int count, const Frame& out);
    void drain(const Frame& out);

    SoundSource m_source;
    std::vector<uint8_t> m_config;
    int m_channels = 0;

    // Encoding (G.711): the decoder and converter of the source, the encoder, the samples waiting
    // for a whole frame, and the clock.
    const AVCodecLibrary* m_av = nullptr;
    AVCodecContext* m_dec = nullptr;
    AVCodecContext* m_enc = nullptr;
    AVFrame* m_decoded = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    int m_rate = 0;            // the encoder's
    std::vector<float> m_pcm;  // converted samples not yet encoded
    std::vector<uint8_t> m_input;
    int64_t m_encoded = 0;     // samples given to the encoder
    bool m_timed = false;      // the clock below is known
    int64_t m_baseUs = 0;      // the stream's time of sample 0
};

} // namespace camera

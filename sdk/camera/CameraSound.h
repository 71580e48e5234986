// A camera's sound turned into what the live decoders play: 16-bit PCM, mono, 8000 Hz (the
// recorders' sound, so one player's output plays both kinds side by side), in blocks of a set
// number of samples. G.711 (mu-law, A-law) and AAC are decoded by libavcodec and resampled by
// libswresample.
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

} // namespace camera

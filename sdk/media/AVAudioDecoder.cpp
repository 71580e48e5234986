/*
 * Parses the talk's received bytes, queuing only audio frames, and runs the paced loop that turns
 * queued frames into PCM at kRate frames a second.
 */
#include "sdk/media/AVAudioDecoder.h"

#include <vector>

void AVAudioDecoder::inputToAudioDecoder_data(const uint8_t* data, int length) {
    m_pParser.feed(
        data, length, [] { return true; },
        [this](FrameInfo& info) {
            if (info.kind == kFrameKindAudio) audioQueue().insertCopy(info);
        });
}

void AVAudioDecoder::audioLoop() {
    std::vector<uint8_t> pcm;
    pacedAudioLoop(audioQueue(), kRate, m_isPacing, [&](const FrameInfo& info) { deliverPcm(info, pcm); });
}

// A registry sink that tells each device event to a hook of its kind and ignores them all: tests
// and benchmarks derive from it and answer only the events they look at.
#pragma once

#include "sdk/device/DeviceEvents.h"
#include "sdk/device/facade/DevManager.h"

#include <type_traits>
#include <variant>

namespace testsupport {

// post is the only way in: it hands each event to one virtual hook. Every hook except the two
// picture ones does nothing, so a subclass overrides only the hooks it wants. Every hook is called
// with a null DevManager.
struct IgnoredReports : DeviceEventSink {
    // Pictures as the decoder made them; by default handed on as RGB24.
    virtual void didReceivedVideoPicture(DevManager* mgr, int devID, int videoNum, const VideoPicture& picture,
                                         int isP2P, int isProxy, int bandWidth, uint64_t dataFlow) {
        // The buffer is kept per thread, so pictures arriving on the same thread reuse one buffer
        // and concurrent threads never share it. When packedRGB24 gives null, nothing is passed
        // on.
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoData(mgr, devID, videoNum, p, picture.width, picture.height, isP2P, isProxy, bandWidth,
                                 dataFlow);
    }
    // Playback pictures take the same route as live ones but through a buffer of their own. They
    // end in didReceivedVideoFileData, which also gets the playback percent.
    virtual void didReceivedVideoFilePicture(DevManager* mgr, int devID, const VideoPicture& picture, double percent) {
        thread_local std::vector<uint8_t> rgb;
        if (const uint8_t* p = packedRGB24(picture, rgb))
            didReceivedVideoFileData(mgr, devID, p, picture.width, picture.height, percent);
    }
    virtual void didReceivedVideoData(DevManager*, int, int, const uint8_t*, int, int, int, int, int, uint64_t) {}
    virtual void didReceivedAudioData(DevManager*, int, int, const uint8_t*, int, int) {}
    virtual void didReceivedAlarmType(DevManager*, int, int, const uint8_t*, int) {}
    virtual void didReceivedVideoFileData(DevManager*, int, const uint8_t*, int, int, double) {}
    virtual void didReceivedAudioFileData(DevManager*, int, const uint8_t*, int, int) {}
    virtual void didReceivedVideoFileDownPercent(DevManager*, int, double) {}
    virtual void didReceivedVideoFileResult(DevManager*, int, const std::vector<DirInfo>&) {}
    virtual void didReceivedVoiceTalkData(DevManager*, int, const uint8_t*, int, int) {}
    virtual void didReceivedConfig(DevManager*, const dev::ConfigReport&) {}

    // std::visit together with if constexpr picks the branch at compile time from the type the
    // variant holds. An alternative that no branch names falls through and is dropped without a
    // call.
    void post(const dev::DeviceEvent& event) override {
        std::visit(
            [this](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                // For live pictures, link.connectionKind is passed as isP2P, and the viaRelay flag
                // becomes the isProxy argument as 1 or 0.
                if constexpr (std::is_same_v<E, dev::LivePicture>)
                    didReceivedVideoPicture(nullptr, e.devID, e.channel, e.picture, e.link.connectionKind,
                                            e.link.viaRelay ? 1 : 0, e.link.bandWidth, e.dataFlow);
                else if constexpr (std::is_same_v<E, dev::PlaybackPicture>)
                    didReceivedVideoFilePicture(nullptr, e.devID, e.picture, e.percent);
                else if constexpr (std::is_same_v<E, dev::Sound>) {
                    // One Sound type feeds three hooks, chosen by source: Live goes to audio data,
                    // Playback to audio file data, and any other source to voice talk. The length
                    // is the element count of pcm, narrowed to int.
                    const int len = int(e.pcm.size());
                    if (e.source == dev::SoundSource::Live)
                        didReceivedAudioData(nullptr, e.devID, e.channel, e.pcm.data(), len, e.sampleRate);
                    else if (e.source == dev::SoundSource::Playback)
                        didReceivedAudioFileData(nullptr, e.devID, e.pcm.data(), len, e.sampleRate);
                    else
                        didReceivedVoiceTalkData(nullptr, e.devID, e.pcm.data(), len, e.sampleRate);
                } else if constexpr (std::is_same_v<E, dev::Alarm>)
                    didReceivedAlarmType(nullptr, e.devID, e.type, e.info.data(), int(e.info.size()));
                else if constexpr (std::is_same_v<E, dev::RecordList>)
                    didReceivedVideoFileResult(nullptr, e.devID, e.files);
                else if constexpr (std::is_same_v<E, dev::DownloadProgress>)
                    didReceivedVideoFileDownPercent(nullptr, e.devID, e.percent);
                else if constexpr (std::is_same_v<E, dev::ConfigReport>)
                    didReceivedConfig(nullptr, e);
            },
            event);
    }
};

}  // namespace testsupport

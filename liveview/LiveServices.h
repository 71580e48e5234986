// What the live players need from the rest of the application, in one place: the facade, the
// screens' event adapter, the device-session service, audio output, the alarm sound and the
// device-list store that holds the players' device records. The composition root fills it once at
// start-up; tests fill it with their own rig.
#pragma once

#include "base/DeviceSessions.h"
#include "base/FacadeEvents.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "platform/audio/AQRecorder.h"
#include "platform/runtime/Dispatch.h"

#include <cstdint>
#include <functional>
#include <memory>

class qxkry;

namespace live {

// Audio output of the live players (listening and talk-back sound).
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // format 4353 is 16-bit mono; false when the output cannot be opened.
    virtual bool initOpenAL(int format, int sampleRate) = 0;
    // Queues a copy of the samples.
    virtual void openAudioFromQueue(const uint8_t* data, size_t length) = 0;
    // Stops playing and releases the output.
    virtual void cleanUpOpenAL() = 0;
};

// The alarm sound ("alarm.wav"); play() does nothing when the sound could not be loaded.
class AlarmSound {
public:
    virtual ~AlarmSound() = default;
    virtual void play() = 0;
};

struct Services {
    qxkry* sdk = nullptr;
    std::shared_ptr<app::FacadeEvents> events;
    // Brings the players' devices up (login, auxiliary link, pre-connects, online state) and
    // waits for links others are building, in one way for the whole program.
    std::shared_ptr<app::DeviceSessions> sessions;
    // Each may stay empty: no sound then.
    std::function<std::unique_ptr<AudioOutput>()> makeAudioOutput;
    std::function<std::unique_ptr<AlarmSound>()> makeAlarmSound;
    // The microphone capture of a talk (8000 Hz 16-bit mono); empty: the default microphone.
    std::function<std::shared_ptr<audio::AQRecorder>(audio::AQRecorder::Status*)> makeRecorder;
    // The store that holds the carts' device records (local list unless the screen says cloud);
    // the online state after a login goes there and nowhere else.
    const app::DeviceListStore* deviceList = nullptr;
    app::DeviceListKind deviceListKind() const {
        return deviceList == &app::deviceListStore(app::DeviceListKind::Cloud) ? app::DeviceListKind::Cloud
                                                                              : app::DeviceListKind::Local;
    }

    // The services the players use when none were given (set by the composition root, or by tests).
    static Services& shared();
};

// The settings a player takes at its set-up: read from the store on a global queue (never on the
// main thread) and handed to apply on the main queue.
template <class P> void readSettings(std::shared_ptr<P> p, void (P::*apply)(const SetInfo&)) {
    rt::dispatch_async(rt::globalQueue(), [p = std::move(p), apply]() mutable {
        const SetInfo set = SetInfoSqlite::getItem();
        rt::dispatch_async(rt::mainQueue(), [p = std::move(p), apply, set] { ((*p).*apply)(set); });
    });
}

// What every player keeps of the settings (P names this function a friend): the record, the alarm
// list, listening, the alarm sound (made here when it is on), the stream and the album.
template <class P> void takeSettings(P& p, const SetInfo& set, const Services& services) {
    p.m_setInfo = set;
    p.m_isOpenAlram = set.alarmContent != 0;
    p.m_isOpenAudio = set.monitorAudio != 0;
    p.m_isOpenAlarmAudio = set.alarmAudio != 0;
    p.m_isSubStream = set.stream != 0 ? 1 : 0;
    p.m_isSaveToAlbum = set.saveAlbum != 0;
    if (p.m_isOpenAlarmAudio && services.makeAlarmSound) p.m_sound = services.makeAlarmSound();
}

} // namespace live

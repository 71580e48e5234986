// What the live players need from the rest of the application, in one place: the facade, the
// screens' event adapter, the device-session service, audio output, the alarm sound, the
// device-list store that holds the players' device records and the live view's player makers. The composition root fills one at
// start-up and hands it to the live screens it makes (the live view, the zero-channel and keypad
// screens), which hand it on to their players; tests fill one in their rig.
#pragma once

#include "base/DeviceCatalogue.h"
#include "base/DeviceSessions.h"
#include "base/Facilities.h"
#include "base/FacadeEvents.h"
#include "base/ThumbnailWriter.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "liveview/MainPictures.h"
#include "platform/audio/AQRecorder.h"
#include "platform/runtime/Dispatch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class qxkry;
class HostedPlayer;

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
    std::shared_ptr<base::FacadeEvents> events;
    // Brings the players' devices up (login, auxiliary link, pre-connects, online state) and
    // waits for links others are building, in one way for the whole program.
    std::shared_ptr<base::DeviceSessions> sessions;
    // Each may stay empty: no sound then.
    std::function<std::unique_ptr<AudioOutput>()> makeAudioOutput;
    std::function<std::unique_ptr<AlarmSound>()> makeAlarmSound;
    // The microphone capture of a talk (8000 Hz 16-bit mono); empty: the default microphone.
    std::function<std::shared_ptr<audio::AQRecorder>(audio::AQRecorder::Status*)> makeRecorder;
    // The program's writer of the thumbnails players save as they leave (off the main thread, the
    // program's exit waiting for it); none: each player has one of its own, which nothing waits for.
    std::shared_ptr<base::ThumbnailWriter> thumbnailWriter;
    // The program's photo album (a snapshot's copy when the setting says so) and audio session
    // (switched to recording for a talk); none: no copy, the session left alone.
    base::Facilities facilities;
    // The store that holds the carts' device records (local list unless the screen says cloud);
    // the online state after a login goes there and nowhere else.
    const stores::DeviceListStore* deviceList = nullptr;
    // The device catalogue the players file favourites and history through (the composition root
    // hands the program's); none: one over the program's store files, made when asked for.
    std::shared_ptr<base::DeviceCatalogue> catalogue;
    std::shared_ptr<base::DeviceCatalogue> catalogueOrOwn() const {
        return catalogue ? catalogue : base::DeviceCatalogue::make();
    }
    // The main pictures' sizes the players have seen, shared by all of them (a wall asks whether
    // a channel's main picture fits a tile); none: each player knows only what it saw itself.
    std::shared_ptr<MainPictures> mainPictures;
    // The live view's players by layout (1, 4, 9, 16, 25 or 36 tiles): each makes a fresh player of its
    // layout working with the services it is given, or null. A layout without one is not offered
    // (its button is dimmed; the nearest layout that has one stands in). The composition root
    // hands the program's (RealPlayerViewController::builtInPlayerMakers()).
    using PlayerMaker = std::function<std::shared_ptr<HostedPlayer>(const Services& services)>;
    std::map<int, PlayerMaker> playerMakers;
    PlayerMaker playerMaker(int tiles) const {
        auto it = playerMakers.find(tiles);
        return it == playerMakers.end() ? nullptr : it->second;
    }
    bool hasPlayerMaker(int tiles) const { return bool(playerMaker(tiles)); }
    base::DeviceListKind deviceListKind() const {
        return deviceList == &base::deviceListStore(base::DeviceListKind::Cloud) ? base::DeviceListKind::Cloud
                                                                                : base::DeviceListKind::Local;
    }
};

} // namespace live

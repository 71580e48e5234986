// What the program lends its screens beside the devices: the photo album a snapshot or a picture
// is also saved to, the work the program finishes before the process ends (BackgroundExit), and
// the audio session a talk switches to recording and back. The composition root hands the
// program's to the screens it makes; a screen handed none of one saves to no album, registers no
// work, or leaves the audio session as it is.
#pragma once

namespace svc {
class PhotoAlbum;
}
namespace audio {
class AudioSession;
}
class BackgroundExit;

namespace app {

struct Facilities {
    svc::PhotoAlbum* album = nullptr;
    BackgroundExit* backgroundExit = nullptr;
    audio::AudioSession* audioSession = nullptr;
};

} // namespace app

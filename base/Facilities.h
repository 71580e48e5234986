// What the program lends its screens beside the devices: the photo album a snapshot or a picture
// is also saved to, the work the program finishes before the process ends (BackgroundExit), the
// audio session a talk switches to recording and back, and the platform's application object (the
// idle timer a player keeps off while it shows video, the status bar, touches ignored during an
// animation). The composition root hands the program's to the screens it makes; a screen handed
// none of one saves to no album, registers no work, or leaves the audio session or the
// application's state as it is.
#pragma once

namespace svc {
class PhotoAlbum;
}
namespace audio {
class AudioSession;
}
namespace ui {
class Application;
}
class BackgroundExit;

namespace base {

struct Facilities {
    svc::PhotoAlbum* album = nullptr;
    BackgroundExit* backgroundExit = nullptr;
    audio::AudioSession* audioSession = nullptr;
    ui::Application* application = nullptr;
};

} // namespace base

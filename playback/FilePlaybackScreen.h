// FilePlaybackScreen: what the two screens of recorded files share (the single-file player and
// the timeline playback). It holds the device cart, the files and the program's services the
// player view is started with, gives the screen its title and back button, keeps the display
// awake while it shows, turns the view to landscape and back with the navigation bar hidden in
// landscape, starts the view's pass the first time it appears, and refuses to leave while the
// view records. The player view goes when the screen does.
#pragma once

#include "playback/FilePlayerView.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

class FilePlaybackScreen : public ui::ViewController {
public:
    ~FilePlaybackScreen() override;

    void viewWillAppear(bool animated) override;
    void willAnimateRotationToOrientation(ui::Orientation to, double duration) override;

    // Leaving; false (and an alert) while the view records.
    bool back();

    // Shown on a stage instead of the phone's navigation: the view fills the screen's view (the
    // picture over the timeline), never turns, and leaving tells on_closed.
    void placeOnStage() { m_onStage = true; }
    bool onStage() const { return m_onStage; }
    // The stage's screen changed size: the view is laid out again.
    void stageResized();
    std::function<void(FilePlaybackScreen&)> on_closed;

protected:
    // cloudList: the carts come from the cloud account's device list (the online state is
    // written there). sessions: the program's device-session service; facilities: the program's
    // album and list of work for the end, handed on to the player view.
    FilePlaybackScreen(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events, std::vector<DevCart> carts,
                       std::vector<DirInfo> files, bool cloudList, std::shared_ptr<base::DeviceSessions> sessions,
                       base::Facilities facilities);

    // The title and the back button; the screen's viewDidLoad then adds its view with setPlayer.
    void loadTitleAndBackButton();
    void setPlayer(std::shared_ptr<FilePlayerView> player);
    // True, with the "alertMsg13" alert, while the view records a local file.
    bool refusedWhileRecording() const;

    qxkry* m_qxkry;
    std::shared_ptr<base::FacadeEvents> m_facadeEvents;
    std::shared_ptr<base::DeviceSessions> m_sessions;
    base::Facilities m_facilities;
    std::vector<DevCart> m_devCartArray;
    DevCart m_devCart;
    std::vector<DirInfo> m_fileInfoArray;
    bool m_isCloudList;

private:
    bool m_started = false;
    bool m_onStage = false;
    std::shared_ptr<FilePlayerView> m_player;
};

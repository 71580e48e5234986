// BackLineViewController: the screen that hosts the timeline playback view for one device
// channel and one day's files, opened from the record search with the file the user tapped. It
// turns to landscape (the picture fills the screen and the timeline floats over its bottom). Its
// back button leaves, unless a local recording of the playback runs; a button of the view opens a
// new record search in its place (the playback ends, as on leaving).
#pragma once

#include "playback/BackLinePlayerView.h"
#include "playback/FilePlaybackScreen.h"

class PlayBackViewController;

#include <functional>
#include <memory>
#include <vector>

class BackLineViewController : public FilePlaybackScreen {
protected:
    // cloudList: the carts come from the cloud account's device list (the online state is
    // written there). sessions: the program's device-session service; facilities: the program's
    // album and list of work for the end (a running clip download is ended there).
    BackLineViewController(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events, std::vector<DevCart> carts,
                           std::vector<DirInfo> files, int fileIndex, bool cloudList,
                           std::shared_ptr<base::DeviceSessions> sessions, base::Facilities facilities);

public:
    // Lets a row of the record search open this screen on the search's navigation stack (with
    // the search's cart, its list and the row); the new-search button makes screens with
    // `makeSearch`.
    static void openFromSearch(const std::shared_ptr<PlayBackViewController>& search, qxkry* sdk,
                               std::shared_ptr<base::FacadeEvents> events,
                               std::function<ui::ViewController::Ptr()> makeSearch,
                               std::shared_ptr<base::DeviceSessions> sessions, base::Facilities facilities);

    // Makes the new record search screen for pushPlayBackViewController (the program's maker).
    std::function<ui::ViewController::Ptr()> makeSearchScreen;

    void viewDidLoad() override;
    void pushPlayBackViewController();

    BackLinePlayerView* playerView() const { return m_backLinePlayerView.get(); }

private:
    int m_fileIndex;
    std::shared_ptr<BackLinePlayerView> m_backLinePlayerView;
};

// BackViewController: the screen of the single-file player (BackPlayerView): the first file of
// the list passed in, on the first cart's channel. It turns to landscape like the timeline
// playback; its back button leaves unless a local recording runs. Nothing in the program opens it.
#pragma once

#include "playback/BackPlayerView.h"
#include "playback/FilePlaybackScreen.h"

#include <memory>
#include <vector>

class BackViewController : public FilePlaybackScreen {
protected:
    BackViewController(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events, std::vector<DevCart> carts,
                       std::vector<DirInfo> files, bool cloudList,
                       std::shared_ptr<base::DeviceSessions> sessions, base::Facilities facilities);

public:
    void viewDidLoad() override;

    BackPlayerView* playerView() const { return m_backPlayerView.get(); }

private:
    DirInfo m_fileInfo;
    std::shared_ptr<BackPlayerView> m_backPlayerView;
};

// BackViewController: the screen of the single-file player (BackPlayerView): the first file of
// the list passed in, on the first cart's channel. It turns to landscape like the timeline
// playback; its back button leaves unless a local recording runs. Nothing in the program opens it.
#pragma once

#include "playback/BackPlayerView.h"
#include "platform/ui/kit/ViewController.h"

#include <memory>
#include <vector>

class BackViewController : public ui::ViewController {
protected:
    BackViewController(qxkry* sdk, std::shared_ptr<app::FacadeEvents> events, std::vector<DevCart> carts,
                       std::vector<DirInfo> files, bool cloudList = false,
                       std::shared_ptr<app::DeviceSessions> sessions = {});

public:
    ~BackViewController() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void willAnimateRotationToOrientation(ui::Orientation to, double duration) override;
    bool back();

    BackPlayerView* playerView() const { return m_backPlayerView.get(); }

private:
    qxkry* m_qxkry;
    std::shared_ptr<app::FacadeEvents> m_facadeEvents;
    std::shared_ptr<app::DeviceSessions> m_sessions;
    std::vector<DevCart> m_devCartArray;
    DevCart m_devCart;
    std::vector<DirInfo> m_fileInfoArray;
    DirInfo m_fileInfo;
    bool m_isCloudList;
    bool m_started = false;
    std::shared_ptr<BackPlayerView> m_backPlayerView;
};

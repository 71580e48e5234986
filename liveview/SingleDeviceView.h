// SingleDeviceView: what the zero-channel mosaic view and the remote keypad view share. Each shows
// the mosaic picture of one device in a zooming scroll view, with a spinner, a status label and a
// retry button over it; each brings the device up through the device-session service on a worker
// thread, then asks for the mosaic, and stops it when the screen leaves.
//
// Threads: the blocks given to onGlobal run on a global queue and those given to onMain on the main
// queue, each keeping the view alive until it ran (the last reference goes on the main thread, with
// the views). View changes happen only on the main thread. Pictures arrive through the screens'
// event adapter, on the main queue, only for this view's device.
#pragma once

#include "base/DeviceSessions.h"
#include "base/FacadeEvents.h"
#include "base/StatusKeyTable.h"
#include "liveview/LiveServices.h"
#include "liveview/ZeroChannelLink.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/ScrollView.h"
#include "sdk/device/facade/qxkry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace live {

class SingleDeviceView : public ui::View, public ui::LayoutOwner, public ui::ScrollViewDelegate {
public:
    ~SingleDeviceView() override;

    // What the view works with (the facade, the session service, the event adapter): its screen
    // hands them on before it opens the device.
    void setServices(const Services& services) { m_services = services; }
    const Services& services() const { return m_services; }
    // The screen's opening: sets the view up for the device and starts its connect sequence.
    // isCloudList: the record comes from the cloud account's list (its online state goes there).
    virtual void openDevice(const DeviceInfo& info, bool isCloudList) = 0;
    // Leaving: no more pictures, the mosaic stopped, a running sequence ends.
    virtual void exitDeleteDevice() = 0;
    std::shared_ptr<ui::View> viewForZooming(ui::ScrollView&) override { return pictureView(); }

    // State (tests, the screen).
    int devID() const { return m_devID; }
    int status() const { return m_status; }
    bool isPlaying() const { return m_isplay_status; }
    bool get_isCanChangeChn() const { return m_isCanChangeChn; }
    // The key of the last text shown on the status label (or of the last alert).
    std::string lastAlertKey() const { return m_lastAlertKey; }
    uint64_t picturesDrawn() const { return m_pictures; }

    // Outlets both layouts have.
    std::shared_ptr<ui::ScrollView> scrollView;
    std::shared_ptr<ui::ActivityIndicator> activity;
    std::shared_ptr<ui::Button> btnPlus;

protected:
    SingleDeviceView();

    // The view's own outlets: where the mosaic is drawn, and the status label.
    virtual std::shared_ptr<ui::ImageView> pictureView() const = 0;
    virtual ui::Label* statusLabel() const = 0;
    // The connect sequence, on a global queue (startConnect runs it).
    virtual void connectSequence(bool reconnect) = 0;

    std::shared_ptr<SingleDeviceView> self() {
        return std::static_pointer_cast<SingleDeviceView>(shared_from_this());
    }
    template <class T>
    std::weak_ptr<T> weakSelf() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    std::shared_ptr<ui::ScrollViewDelegate> zoomDelegate() {
        return std::static_pointer_cast<ui::ScrollViewDelegate>(self());
    }
    void onGlobal(std::function<void()> block);
    void onMain(std::function<void()> block);

    // The set-up: keeps the record and its channel count, takes the facade and the session
    // service, names the device in `nameLabel`, lets the picture zoom (1 to 4) and subscribes to
    // the event adapter: this device's pictures go to pictureView(); `handlers` may add others.
    void bindDevice(const DeviceInfo& info, bool isCloudList, ui::Label* nameLabel,
                    base::FacadeEvents::Handlers handlers = {});

    // Busy, then the connect sequence on a global queue.
    void startConnect(bool reconnect);
    // On the sequence's thread: the devID, the event adapter told to hand on only its events (and
    // waited for, so that no answer of the device is missed), then the device brought up, each
    // failed step shown. Answers the bring-up's code (above 0: up; 0 when the screen left first).
    int bringUp(bool reconnect);
    // On a worker thread: asks for `pictures` a page, page `page`. A refusal stops the mosaic and
    // says so; a screen that left meanwhile gets the mosaic stopped again. True: it plays.
    bool requestMosaicPage(int pictures, int page);
    // The mosaic plays: nothing over the picture any more.
    void mosaicPlaying();
    // The first step of leaving: false when the view was already leaving.
    bool beginExit();

    LinkStatusDisplay statusDisplay() const;
    void showBusy();
    void showPlaying();
    void showStatus(StatusStep step, int code);

    qxkry* m_qxkry = nullptr;
    std::shared_ptr<base::DeviceSessions> m_sessions;
    std::shared_ptr<base::FacadeEvents::Subscription> m_events;
    DeviceInfo m_devInfo;
    bool m_isCloudList = false;
    int m_devChNum = 0;
    std::atomic<int> m_devID{0};
    std::atomic<int> m_curChNum{0};
    std::atomic<int> m_status{0};
    std::atomic<bool> m_isplay_status{false};
    std::atomic<bool> m_isCanChangeChn{true};
    std::atomic<bool> m_isExit{false};
    std::string m_lastAlertKey;
    uint64_t m_pictures = 0;

private:
    Services m_services;
    std::atomic<bool> m_interestSet{false};
};

} // namespace live

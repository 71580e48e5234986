// The zero-channel mosaic screen: a recorder composes 1, 4, 9 or 16 of its channels into one
// picture (its zero channel); ZeroPlayerView brings the device up, checks that it can compose the
// mosaic, asks for it and pages through the channels; ZeroViewController (a SingleDeviceScreen)
// pushes it with a back button and turns it with the phone.
//
// Threads: the connect sequence and the mosaic requests run on global queues, one at a time
// (isCanChangeChn); every view change goes to the main queue. Pictures and the capability
// answers arrive through the screens' event adapter, on the main queue, only for this screen's
// device.
#pragma once

#include "base/FacadeEvents.h"
#include "base/StatusKeyTable.h"
#include "liveview/SingleDeviceScreen.h"
#include "liveview/ZeroChannelLink.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class qxkry;

class ZeroPlayerView : public ui::View, public ui::LayoutOwner, public ui::ScrollViewDelegate {
protected:
    ZeroPlayerView();

public:
    ~ZeroPlayerView() override;
    std::string className() const override { return "ZeroPlayerView"; }
    static void registerClasses();

    // isCloudList: the record comes from the cloud account's list (its online state goes there).
    void initZeroPlayerView_devInfo(const DeviceInfo& info, bool isCloudList = false);
    // The connect sequence; reconnect also reopens the auxiliary connection.
    void startRequestZeroVideoThread(bool reconnect = false);
    void btnRePlusAction() { startRequestZeroVideoThread(true); }
    // Mosaic modes 1..4 (1, 4, 9, 16 pictures).
    void chooseMode(int mode);
    void btnTurnLeftAction();
    void btnTurnRightAction();
    void handleSwipeFrom(unsigned direction);
    // Leaving: no more pictures or answers, the mosaic stopped, a running sequence ends.
    void exitDeleteDevice();
    void transformViewFrameToLandscape();
    void returnViewFrameFromLandscape();
    std::shared_ptr<ui::View> viewForZooming(ui::ScrollView&) override { return playView; }

    // State (tests, the screen).
    int devID() const { return m_devID; }
    int viewsNum() const { return m_viewsNum; }
    int curChNum() const { return m_curChNum; }
    int status() const { return m_status; }
    bool isPlaying() const { return m_isplay_status; }
    bool get_isCanChangeChn() const { return m_isCanChangeChn; }
    bool gateFailed() const { return m_gateFailed; }
    std::string lastAlertKey() const { return m_lastAlertKey; }
    uint64_t picturesDrawn() const { return m_pictures; }

    std::shared_ptr<ui::View> rootView, fullView, controlsView;
    std::shared_ptr<ui::ImageView> playView;
    std::shared_ptr<ui::ScrollView> scrollView;
    std::shared_ptr<ui::Label> detailLabel, devLabel;
    std::shared_ptr<ui::ActivityIndicator> activity;
    std::shared_ptr<ui::Button> btnPlus, btnSingleView, btnFourView, btnNineView, btn16View, btnTurnLeft, btnTurnRight;

private:
    std::shared_ptr<ZeroPlayerView> self() { return std::static_pointer_cast<ZeroPlayerView>(shared_from_this()); }
    void onGlobal(std::function<void(ZeroPlayerView&)> block);
    void onMain(std::function<void(ZeroPlayerView&)> block);
    void runLoginRequestZeroVideoThread(bool reconnect);
    // Asks for `pictures` a page from `firstChn`; on success the mode and first channel are kept.
    void requestMosaic(int mode, int firstChn);
    void showStatus(StatusStep step, int code);
    live::LinkStatusDisplay statusDisplay() const;
    void showBusy();
    void showPlaying();
    void show_zeroVideoAbility(const std::string& key);
    void disenableAllButton();
    void alert(const std::string& key);
    bool isShortScreen() const;

    qxkry* m_qxkry = nullptr;
    std::shared_ptr<app::DeviceSessions> m_sessions;
    std::shared_ptr<app::FacadeEvents::Subscription> m_events;
    DeviceInfo m_devInfo;
    bool m_isCloudList = false;
    int m_devChNum = 0;
    std::atomic<int> m_devID{0};
    std::atomic<int> m_curChNum{1};
    std::atomic<int> m_viewsNum{0};
    std::atomic<int> m_status{0};
    std::atomic<bool> m_isplay_status{false};
    std::atomic<bool> m_isCanChangeChn{true};
    std::atomic<bool> m_isExit{false};
    std::atomic<bool> m_gateFailed{false};
    // The capability answers of this screen's device.
    std::atomic<bool> m_isRev_devVersion{false}, m_isRev_buildDate{false}, m_isRev_zeroAbility{false};
    std::atomic<bool> m_isZeroAbility{false};
    std::atomic<bool> m_interestSet{false};
    std::mutex m_textMu;
    std::string m_devVersion, m_buildDate;
    std::string m_lastAlertKey;
    uint64_t m_pictures = 0;
};

class ZeroViewController : public live::SingleDeviceScreen {
protected:
    ZeroViewController(const DeviceInfo& info, bool isCloudList);

public:
    // The screen the device options menu pushes for a reachable device.
    static std::shared_ptr<ZeroViewController> make(const DeviceInfo& info, bool isCloudList = false);
    void viewDidLoad() override;
    void willAnimateRotationToOrientation(ui::Orientation to, double duration) override;
    std::shared_ptr<ZeroPlayerView> zeroPlayerView() const { return m_zeroPlayerView; }

private:
    std::shared_ptr<ZeroPlayerView> m_zeroPlayerView;
};

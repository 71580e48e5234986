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

#include "liveview/SingleDeviceScreen.h"
#include "liveview/SingleDeviceView.h"
#include "liveview/ZeroChannelLink.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class ZeroPlayerView : public live::SingleDeviceView {
protected:
    ZeroPlayerView();

public:
    std::string className() const override { return "ZeroPlayerView"; }
    static void registerClasses();

    void openDevice(const DeviceInfo& info, bool isCloudList) override;
    void initZeroPlayerView_devInfo(const DeviceInfo& info, bool isCloudList = false);
    // The connect sequence; reconnect also reopens the auxiliary connection.
    void startRequestZeroVideoThread(bool reconnect = false);
    void btnRePlusAction() { startRequestZeroVideoThread(true); }
    // Mosaic modes 1..4 (1, 4, 9, 16 pictures).
    void chooseMode(int mode);
    void btnTurnLeftAction();
    void btnTurnRightAction();
    void handleSwipeFrom(unsigned direction);
    void exitDeleteDevice() override;
    void transformViewFrameToLandscape();
    void returnViewFrameFromLandscape();

    // State (tests, the screen).
    int viewsNum() const { return m_viewsNum; }
    int curChNum() const { return m_curChNum; }
    bool gateFailed() const { return m_gateFailed; }

    std::shared_ptr<ui::View> rootView, fullView, controlsView;
    std::shared_ptr<ui::ImageView> playView;
    std::shared_ptr<ui::Label> detailLabel, devLabel;
    std::shared_ptr<ui::Button> btnSingleView, btnFourView, btnNineView, btn16View, btnTurnLeft, btnTurnRight;

protected:
    std::shared_ptr<ui::ImageView> pictureView() const override { return playView; }
    ui::Label* statusLabel() const override { return detailLabel.get(); }
    void connectSequence(bool reconnect) override { runLoginRequestZeroVideoThread(reconnect); }

private:
    void runLoginRequestZeroVideoThread(bool reconnect);
    // Asks for the pictures of `mode` a page from `firstChn`; on success the mode and first channel
    // are kept.
    void requestMosaic(int mode, int firstChn);
    // A mode change or page turn: busy, then the request on a global queue.
    void changeMosaic(int mode, int firstChn);
    void show_zeroVideoAbility(const std::string& key);
    void disenableAllButton();
    void alert(const std::string& key);
    bool isShortScreen() const;

    std::atomic<int> m_viewsNum{0};
    std::atomic<bool> m_gateFailed{false};
    // The capability answers of this screen's device.
    std::atomic<bool> m_isRev_devVersion{false}, m_isRev_buildDate{false}, m_isRev_zeroAbility{false};
    std::atomic<bool> m_isZeroAbility{false};
    std::mutex m_textMu;
    std::string m_devVersion, m_buildDate;
};

class ZeroViewController : public live::SingleDeviceScreenOf<ZeroViewController, ZeroPlayerView> {
protected:
    ZeroViewController(const DeviceInfo& info, bool isCloudList, live::Services services);

public:
    void willAnimateRotationToOrientation(ui::Orientation to, double duration) override;
    std::shared_ptr<ZeroPlayerView> zeroPlayerView() const { return playerView(); }
};

// Test rig for the live-view screen: the player rig's home, facade and recorders, with the screen
// pushed on a navigation stack in the rig's window; and stand-in players that record what the
// screen asks of them, for the screen's own rules.
#pragma once

#include "PlayerRig.h"

#include "liveview/RealPlayerViewController.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/ScrollView.h"

#include <memory>
#include <vector>

// A player that does nothing but remember what it was told.
class FakePlayer : public HostedPlayer {
public:
    explicit FakePlayer(int kind);
    int kind() const override { return m_kind; }
    std::shared_ptr<ui::View> view() const override { return m_view; }
    void init(PlayerEvents e, std::shared_ptr<std::vector<DevCart>> c) override;
    void start() override { ++starts; }
    void reload(const std::vector<DevCart>& kept, const std::vector<DevCart>& added) override;
    void exitDeleteDevice(std::function<void()> stopped) override;
    void openAlarmView() override { alarmShown = true; }
    void closeAlarmView() override { alarmShown = false; }
    bool get_isRecord() const override { return recording; }
    bool get_isCanChangeChn() const override { return !busy; }
    bool get_isOpenVoiceTalk() const override { return talking; }
    void hideToorBar() override { toolBarHidden = true; }
    void showToorBar() override { toolBarHidden = false; }
    void transformViewFrameToLandscape() override { landscape = true; }
    void returnViewFrameFromLandscape() override { landscape = false; }
    std::shared_ptr<ui::View> toorBarView() const override { return m_bar; }
    std::shared_ptr<ui::ScrollView> bar() const { return m_bar; }

    // Keeps the `stopped` of its exit until releaseStops (its stops still on their way).
    bool holdStops = false;
    void releaseStops();

    PlayerEvents events;
    std::shared_ptr<std::vector<DevCart>> carts;
    int inits = 0, starts = 0, reloads = 0, exits = 0;
    bool recording = false, talking = false, busy = false, alarmShown = false;
    bool toolBarHidden = false, landscape = false;

private:
    std::function<void()> m_heldStops;
    int m_kind;
    std::shared_ptr<ui::View> m_view;
    std::shared_ptr<ui::ScrollView> m_bar;
};

// Installs stand-in makers for the four layouts while it lives (the built-in ones come back
// after), keeping every player made.
class FakeMakers {
public:
    // Puts fakes into `services` (a rig's) for every layout, and the makers it had back at the end.
    explicit FakeMakers(live::Services& services);
    ~FakeMakers();
    FakeMakers(const FakeMakers&) = delete;
    FakeMakers& operator=(const FakeMakers&) = delete;
    std::vector<std::shared_ptr<FakePlayer>> made;
    std::shared_ptr<FakePlayer> last() const { return made.empty() ? nullptr : made.back(); }

private:
    live::Services& m_services;
    std::map<int, live::Services::PlayerMaker> m_before;
};

class ScreenRig {
public:
    explicit ScreenRig(bool shortScreen = false);
    ~ScreenRig();

    // Opens the screen with this list (the list object is the screen's).
    void open(std::shared_ptr<std::vector<DevCart>> carts, bool isOnline = false);
    RealPlayerViewController& screen() { return *m_screen; }
    std::shared_ptr<RealPlayerViewController> sharedScreen() { return m_screen; }
    PlayerRig& rig() { return m_rig; }
    ui::TestDriver& driver() { return m_rig.driver(); }
    ui::NavigationController& nav() { return *m_nav; }
    // Leaves the screen when it can and waits until no worker block holds a player.
    void close();
    // The history rows written (waits for them up to a deadline).
    bool waitForHistoryRows(size_t rows);

private:
    PlayerRig m_rig;
    std::shared_ptr<ui::NavigationController> m_nav;
    std::shared_ptr<RealPlayerViewController> m_screen;
    bool m_closed = false;
};

std::shared_ptr<DeviceInfo> fakeDevice(int row, int channels = 16);
DevCart cartOf(const std::shared_ptr<DeviceInfo>& info, int chn);

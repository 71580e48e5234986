// RealPlayerViewController: the live view. It hosts one player at a time, chosen by the number of
// channels (1, 2 to 4, 5 to 9, 10 or more), switches between the 1-, 4-, 9- and 16-tile layouts
// from the second page of the player's tool bar, takes channels added on the add-channel screen
// (reloadPlayView), keeps its own list of carts, shows the players' live alarm lists from the
// alarm button, writes one history row per viewed channel, refuses to leave while a player
// records or talks, and turns to landscape.
//
// On a stage (a desktop window's area beside the phone screens) the same screen is a wall: its
// player fills the stage above a strip that holds the tools, the layout buttons (1 to 36 tiles,
// as many as the stage has room for) and the screen's own buttons (the tour, the alarm list,
// close); the wall has pages of its layout's size that the tour turns every few seconds, takes a
// channel dropped on a tile, and chooses its tiles' streams by their sizes. It does not turn.
//
// Made by the home tab: RealPlayerViewController::initWithDeviceCartArray(carts, cloud, services,
// directory) with what the composition root handed it, then pushed; or by a stage's host with the
// stage's place. The first player starts connecting at once.
//
// The players are made through makers, one per layout (1, 4, 9, 16 tiles), each handed the screen's
// services; the built-in makers load a GridView of that many tiles (GridPlayer). A layout without a maker falls back to the nearest one that has
// one (1 to 4 tiles, 16 to 9 tiles) and its layout button is disabled.
#pragma once

#include "base/ScreenDirectory.h"
#include "base/stores/DevCart.h"
#include "liveview/GridView.h"
#include "liveview/LiveServices.h"
#include "liveview/WallFrames.h"
#include "platform/ui/Button.h"
#include "platform/ui/kit/ViewController.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The events of a hosted player, whatever its kind, as the screen subscribes to them. `player` is
// the player that told (null for a stand-in). The one-tile player raises only on_alarm_info and
// on_change_channel.
struct PlayerEvents {
    // Notification: a live alarm for a playing channel.
    std::function<void(live::GridView* player, int value)> on_alarm_info;
    // Required of the multi-tile players: a tile's add-channel button, with the player's list.
    std::function<void(live::GridView* player, std::shared_ptr<std::vector<DevCart>> carts)> on_add_channel;
    // Notification: a tile was closed; its cart left the player's list.
    std::function<void(live::GridView* player, const DevCart& cart)> on_remove_cart;
    // Notification: the picture showing `from` moved to channel chnNum.
    std::function<void(live::GridView* player, const DevCart& from, int chnNum)> on_change_channel;
    // Notification: the grid paged; `page` holds the carts it shows now.
    std::function<void(live::GridView* player, const std::vector<DevCart>& page)> on_page;
    // Notification: the user chose a wall's stream choice on its switch.
    std::function<void(live::GridView* player, live::wall::StreamPolicy policy)> on_stream_policy;
};

// What the live-view screen drives of a player, whatever its kind.
class HostedPlayer {
public:
    virtual ~HostedPlayer() = default;
    // 1, 4, 9 or 16: the number of tiles.
    virtual int kind() const = 0;
    virtual std::shared_ptr<ui::View> view() const = 0;
    // Subscribes the screen to the player's events, then hands it the carts: the list object is
    // the player's own from now on (a one-channel player takes the first cart).
    virtual void init(PlayerEvents events, std::shared_ptr<std::vector<DevCart>> carts) = 0;
    virtual void start() = 0;
    virtual void reload(const std::vector<DevCart>& kept, const std::vector<DevCart>& added) = 0;
    // Stops the player's streams and alarms; `stopped` (optional) runs on the main thread once
    // they are stopped, so a player taking over the same channels starts after them.
    virtual void exitDeleteDevice(std::function<void()> stopped = {}) = 0;
    virtual void openAlarmView() = 0;
    virtual void closeAlarmView() = 0;
    virtual bool get_isRecord() const = 0;
    virtual bool get_isCanChangeChn() const = 0;
    virtual bool get_isOpenVoiceTalk() const = 0;
    virtual void hideToorBar() = 0;
    virtual void showToorBar() = 0;
    virtual void transformViewFrameToLandscape() = 0;
    virtual void returnViewFrameFromLandscape() = 0;
    // Two pages of 320 points; the screen's buttons go on the second.
    virtual std::shared_ptr<ui::View> toorBarView() const = 0;
    // The cart of the selected tile, when a tile with a cart is selected.
    virtual std::optional<DevCart> selectedCart() const { return std::nullopt; }

    // ---- On a stage ----
    virtual void layoutOnStage(const live::GridView::StagePlace&) {}
    // The tile under a point of the player's view (0: none).
    virtual int tileAt(const ui::Point&) const { return 0; }
    // Plays `cart` on tile n in place of what it showed; false, with the reason's key, when refused.
    virtual bool placeCart(int, const DevCart&, std::string* refusal) {
        if (refusal) *refusal = "alertMsg17";
        return false;
    }
    virtual void setStreamPolicy(live::wall::StreamPolicy) {}
    // The cart tile n shows, if any, and the list of carts the player holds.
    virtual std::optional<DevCart> cartOf(int) const { return std::nullopt; }
    virtual std::shared_ptr<std::vector<DevCart>> cartList() const { return nullptr; }
    // Turns the player's own page (a grid that pages through one device's channels); false when
    // it has no page that way.
    virtual bool turnPage(int) { return false; }
};

// The program's players: a GridView of 1, 4, 9 or 16 tiles behind HostedPlayer.
class GridPlayer : public HostedPlayer {
public:
    explicit GridPlayer(std::shared_ptr<live::GridView> view) : m_view(std::move(view)) {}
    // A fresh player of `tiles` tiles from its layout resource, working with `services`; null
    // when it cannot be loaded.
    static std::shared_ptr<GridPlayer> make(int tiles, const live::Services& services);

    std::shared_ptr<live::GridView> grid() const { return m_view; }
    int kind() const override { return m_view->tileCount(); }
    std::shared_ptr<ui::View> view() const override { return m_view; }
    void init(PlayerEvents events, std::shared_ptr<std::vector<DevCart>> carts) override;
    void start() override { m_view->start(); }
    void reload(const std::vector<DevCart>& kept, const std::vector<DevCart>& added) override { m_view->reload(kept, added); }
    void exitDeleteDevice(std::function<void()> stopped = {}) override { m_view->exitDeleteDevice(std::move(stopped)); }
    void openAlarmView() override { m_view->openAlarmView(); }
    void closeAlarmView() override { m_view->closeAlarmView(); }
    bool get_isRecord() const override { return m_view->get_isRecord(); }
    bool get_isCanChangeChn() const override { return m_view->get_isCanChangeChn(); }
    bool get_isOpenVoiceTalk() const override { return m_view->get_isOpenVoiceTalk(); }
    void hideToorBar() override { m_view->hideToorBar(); }
    void showToorBar() override { m_view->showToorBar(); }
    void transformViewFrameToLandscape() override { m_view->transformViewFrameToLandscape(); }
    void returnViewFrameFromLandscape() override { m_view->returnViewFrameFromLandscape(); }
    std::shared_ptr<ui::View> toorBarView() const override { return m_view->toorBarView; }
    std::optional<DevCart> selectedCart() const override { return m_view->selectedCart(); }
    void layoutOnStage(const live::GridView::StagePlace& place) override { m_view->layoutOnStage(place); }
    int tileAt(const ui::Point& p) const override { return m_view->tileAt(p); }
    bool placeCart(int n, const DevCart& cart, std::string* refusal) override { return m_view->placeCart(n, cart, refusal); }
    void setStreamPolicy(live::wall::StreamPolicy policy) override { m_view->setStreamPolicy(policy); }
    std::optional<DevCart> cartOf(int n) const override {
        return n >= 1 && n <= m_view->tileCount() ? m_view->tileState(n).cart : std::nullopt;
    }
    std::shared_ptr<std::vector<DevCart>> cartList() const override { return m_view->devCartArray(); }
    bool turnPage(int step) override;

private:
    std::shared_ptr<live::GridView> m_view;
};

class RealPlayerViewController : public ui::ViewController {
public:
    using CartList = std::shared_ptr<std::vector<DevCart>>;
    // Makes a fresh player of one layout working with the screen's services, or null.
    using PlayerMaker = live::Services::PlayerMaker;

    // The player for a number of carts: 1 -> 1 tile, 5..9 -> 9, 10 or more -> 16, else 4.
    static int PlayerChoiceRule(size_t carts);

    // Where the screen shows on a stage: the stage's size in points and pixels a point, and the
    // points at the strip's right end that the stage's host keeps for its own buttons.
    struct Stage {
        ui::Size size;
        double scale = 1;
        double hostReserve = 0;
        // The wall to start with (a window's remembered one); 0: the one for the channels.
        int kind = 0;
        bool operator==(const Stage&) const = default;
    };
    // The screen's own buttons at the strip's right end, each this wide (points).
    static constexpr double kStageButton = 30;
    static constexpr double kStageIntervalButton = 38;
    // The tour's intervals the user picks from (seconds), and the first.
    static constexpr std::array<int, 5> kTourSeconds{5, 10, 20, 30, 60};
    static constexpr int kDefaultTourSeconds = 10;
    // The program's players, by layout: the grid of 1, 4, 9 and 16 tiles, each from a fresh load
    // of its layout resource (what the composition root puts in live::Services::playerMakers).
    static std::map<int, PlayerMaker> builtInPlayerMakers();
    // The layout that is used for `kind` with these services' makers: itself when it has a maker,
    // else the nearest one that does (0: none has).
    static int availableKind(int kind, const live::Services& services);

    // The screen for the carts (the caller's list object becomes the screen's list); its first
    // player is made and starts connecting at once. isOnline: the carts are of the cloud list.
    // `services`: what its players work with; `directory`: where it finds the add-channel screen
    // (none: a tile's add button opens nothing). `held`: the screen shows at once, but no player of
    // it starts before startHeld() (a screen that showed the same channels is still stopping them).
    static std::shared_ptr<RealPlayerViewController> initWithDeviceCartArray(
        const CartList& carts, bool isOnline, live::Services services,
        std::shared_ptr<const ScreenDirectory> directory = nullptr, std::optional<Stage> stage = std::nullopt,
        bool held = false);
    // A held screen's players may start now (once no switch of its own is still stopping). A
    // screen left meanwhile never starts; once is enough, later calls do nothing.
    void startHeld();
    bool held() const { return m_held; }

    // ---- On a stage ----
    bool onStage() const { return m_stage.has_value(); }
    const std::optional<Stage>& stage() const { return m_stage; }
    // The stage changed size or scale: the wall is laid out again (a layout it has no room for
    // any more gives way to the largest that fits).
    void setStage(const Stage& stage);
    // The layouts the stage offers now.
    std::vector<int> offeredKinds() const;
    // Notification: the close button left the wall (its players exited); the host shows what it
    // shows when nothing plays.
    std::function<void(RealPlayerViewController&)> on_closed;
    // Notification: the channels the wall shows changed (a page, a drop, a closed tile, a reload).
    std::function<void(RealPlayerViewController&)> on_channels;
    // Optional: a screen the wall opens for the user (the add-channel screen) where they can
    // reach it; without it, such a screen is pushed on the screen's own navigation, if any.
    std::function<void(const ui::ViewController::Ptr& screen)> on_open_screen;
    // A channel dropped at a point of the screen's view: played on the tile under it. False (the
    // refusal said in an alert) when no tile is there or the tile refused it.
    bool dropCart(const ui::Point& at, const DevCart& cart);
    // The wall's stream choice, for every player it makes from now on too.
    void setStreamPolicy(live::wall::StreamPolicy policy);
    live::wall::StreamPolicy streamPolicy() const { return m_streamPolicy; }

    // ---- Pages and the tour ----
    // The screen's channels in pages of the current layout's size.
    int pageCount() const;
    int page() const { return m_page; }
    // Shows page `page` (wrapping); false (nothing changes) while a player records, talks or is
    // at work, or when there is only one page and the player has no pages of its own.
    bool turnPage(int step);
    // The tour turns the page every tourSeconds() while it is on.
    void setTour(bool on);
    bool touring() const { return m_touring; }
    int tourSeconds() const { return m_tourSeconds; }
    void setTourSeconds(int seconds);
    // One turn of the tour, as its timer does it (public for tests: they step it).
    void tourTick();
    std::shared_ptr<ui::Button> closeButton() const { return m_closeButton; }
    std::shared_ptr<ui::Button> tourButton() const { return m_tourButton; }
    std::shared_ptr<ui::Button> tourIntervalButton() const { return m_tourIntervalButton; }

    bool isOnline() const { return m_isOnline; }
    // The settings the screen reads off the main thread (the alarm list's) have been applied:
    // until then the alarm button is hidden.
    bool settingsLoaded() const { return m_settingsLoaded; }
    void setIsOnline(bool on) { m_isOnline = on; }

    // The add-channel screen's choice: the carts that were playing and the newly chosen ones.
    void reloadPlayView(const std::vector<DevCart>& kept, const std::vector<DevCart>& added);
    // The back button: true when the screen was left. `stopped` (optional) runs on the main
    // thread once the streams of every player the screen had are stopped, so that a screen taking
    // over the same channels starts after them.
    bool back(std::function<void()> stopped = {});
    // The busy guard before a layout change: true (after an alert) when it must not happen now.
    bool showAlertView();
    // A layout button (tag 1..4 for 1, 4, 9, 16 tiles; 5 and 6 for 25 and 36 on a stage), acted on
    // at the next turn of the main loop.
    void changView(int tag);
    void changeOneView() { changeLayout(1); }
    void changeFourViews() { changeLayout(4); }
    void changeNineViews() { changeLayout(9); }
    void changeSixteenViews() { changeLayout(16); }
    // The tool bar's page: 1 the layout buttons, 0 the player's own.
    void pageTurn(int tag);
    // The alarm button: shows or hides every held player's alarm list.
    void alarm();
    void setAlarmButtonImage(const std::string& image);
    void setNewTabBar();
    void pushAddChannelViewController(const CartList& carts);

    // The handlers of the players' events (every player made is subscribed to them).
    void didReceivedAlarmInfo(live::GridView* player, int value);
    void didReceivedAddChannel(live::GridView* player, std::shared_ptr<std::vector<DevCart>> carts);
    void didReceivedRemoveDevCartChnum(live::GridView* player, int chnNum);
    void didReceivedRemoveDevCart(live::GridView* player, const DevCart& cart);
    void didReceivedChangeChannel(live::GridView* player, const DevCart& from, int chnNum);
    // The grid paged: the screen's list holds the page's carts (what the user watches) from now on.
    void didReceivedPage(live::GridView* player, const std::vector<DevCart>& page);

    // ---- What the screen holds (tests, the shell) ----
    std::shared_ptr<HostedPlayer> currentView() const { return m_currentView; }
    // The held player of a layout (the last one made of that kind), or null.
    std::shared_ptr<HostedPlayer> heldPlayer(int kind) const;
    const CartList& devCartsArray() const { return m_devCartsArray; }
    std::shared_ptr<ui::Button> rightButton() const { return m_rightButton; }
    // The screen's buttons on the tool bar's second page, in the order 1, 4, 9, 16 tiles, next,
    // previous (on a stage: 1 to 36 tiles, no page turns).
    const std::vector<std::shared_ptr<ui::Button>>& tabBarButtons() const { return m_tabButtons; }
    // The last alert's message key.
    const std::string& lastAlertKey() const { return m_lastAlertKey; }

    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;
    void willAnimateRotationToOrientation(ui::Orientation to, double duration) override;

protected:
    explicit RealPlayerViewController(CartList carts);

private:
    // The screen's handlers, held weakly, for a player's init.
    PlayerEvents playerEvents();
    void applyAlarmSetting(bool alarmOn);
    std::shared_ptr<HostedPlayer>& slot(int kind);
    std::vector<std::shared_ptr<HostedPlayer>> heldPlayers() const;
    // Makes a player of `kind` (or its fall-back) into its slot; null when none can be made.
    std::shared_ptr<HostedPlayer> makeInto(int kind);
    // Puts `p` on screen in place of the current player.
    void showPlayer(const std::shared_ptr<HostedPlayer>& p);
    // The list a player of `kind` tiles gets: the list itself when it fits, else its first carts.
    CartList listFor(int kind) const;
    void changeLayout(int kind);
    // Replaces the current player by a new one of `kind` showing every cart.
    void replaceCurrent(int kind);
    // Exits the current player and starts `next` (on screen in its place, initialised) once the
    // streams of every player exited before it are stopped: a quick second switch does not start
    // its player ahead of the first one's stops.
    void handOver(const std::shared_ptr<HostedPlayer>& old, const std::shared_ptr<HostedPlayer>& next);
    // Starts the current player when no exit is still on its way and it has not started yet.
    void startWhenStopped();
    void writeHistory(const std::vector<DevCart>& carts);
    void layoutPlayer(HostedPlayer& p, bool landscape);
    void alert(const std::string& key);
    // On a stage: the player's place and the screen's own buttons.
    live::GridView::StagePlace stagePlace() const;
    void layoutStage();
    void makeStageButtons();
    // The pages' channels, page `page` of the current layout.
    CartList pageList(int page) const;
    void scheduleTour();
    void channelsChanged();

    std::shared_ptr<HostedPlayer> m_player1View, m_player4View, m_player9View, m_player16View, m_player25View,
        m_player36View;
    std::shared_ptr<HostedPlayer> m_currentView;
    // Exits whose stops have not all gone out yet, and the player that waits for them.
    int m_exitsPending = 0;
    std::weak_ptr<HostedPlayer> m_waitingStart;
    // Made held: counted in m_exitsPending until startHeld() or the screen is left.
    bool m_held = false;
    // Told once no exit is pending any more (the screen's own leave waits so).
    std::vector<std::function<void()>> m_afterStops;
    void whenStopsSent(std::function<void()> then);
    std::shared_ptr<ui::Button> m_rightButton;
    CartList m_devCartsArray;
    live::Services m_services;
    std::shared_ptr<const ScreenDirectory> m_directory;
    bool m_isOnline = false;
    bool m_alarmOn = false;
    bool m_settingsLoaded = false;
    bool m_alarmLit = false; // an alarm has lit the button
    std::vector<std::shared_ptr<ui::Button>> m_tabButtons;
    std::string m_lastAlertKey;
    std::optional<Stage> m_stage;
    live::wall::StreamPolicy m_streamPolicy = live::wall::StreamPolicy::Automatic;
    int m_page = 0;
    bool m_touring = false;
    int m_tourSeconds = kDefaultTourSeconds;
    unsigned m_tourSerial = 0;
    // The channels the tour started from, for a grid that pages by itself to come back to.
    CartList m_tourStart;
    std::shared_ptr<ui::Button> m_closeButton, m_tourButton, m_tourIntervalButton;
};

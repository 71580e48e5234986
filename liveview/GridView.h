// GridView: the live player's view, one class for the 1-, 4-, 9- and 16-tile players and the 25-
// and 36-tile walls. Its layout resource is the player's own ("Player1View", "Player4View",
// "Player9View", "Player16View", "Player25View", "Player36View", each one tree with its short and
// tall variants); the one-tile player is a grid of one whose only tile is the enlarged picture (the
// full view). On a phone screen it takes the layout's frames and turns with the phone; on a stage
// (layoutOnStage) it is a wall: its tiles fill the stage above a strip that holds the tool bar,
// the play panel and the tile's buttons, its enlarged tile fills the wall, and its tiles' streams
// follow their sizes (the wall's stream choice). It shows its PlayerController's tiles - picture,
// spinner, status text, retry and add buttons, the recording mark - and the selected tile's tools,
// and turns the user's taps, pinches and swipes into the controller's intents. It draws the
// pictures the controller hands it on and does no device work of its own.
//
// The tool bar is one LiveToolbar for every kind; a tool the controller names as unavailable for
// the selected channel is greyed there with its reason.
//
// Files: GridView.cpp (construction, outlets, the controller's events, the status display and the
// tools' state), GridGestures.cpp (selection, the enlarged tile, gestures, rotation and frames),
// GridPanels.cpp (the tool bar, the channel and PTZ panels, the number picker, messages),
// GridStage.cpp (the wall on a stage: its frames, its tiles' streams, channels dropped on it).
//
// Life: the hosting screen loads the player (GridView::load(tiles, services), with the services it
// was handed), adds it, subscribes to the
// on_* events, calls init(carts) and then start(); it calls exitDeleteDevice before it lets the
// player go. Main thread only.
#pragma once

#include "base/stores/DevCart.h"
#include "liveview/AlarmView.h"
#include "liveview/LiveToolbar.h"
#include "liveview/PlayerController.h"
#include "liveview/TileView.h"
#include "liveview/WallFrames.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/PickerView.h"
#include "platform/ui/kit/ProgressOverlay.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/TextField.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace live {

class GridView : public ui::View, public ui::LayoutOwner, public ui::ScrollViewDelegate, public ui::TextFieldDelegate {
protected:
    // tiles: 1, 4, 9, 16, 25 or 36; className: the layout's class name for it.
    GridView(int tiles, std::string className);

public:
    ~GridView() override;
    std::string className() const override { return m_className; }

    // Registers the players' classes (and TileView, AlarmView) with the layout factory (once).
    static void registerClasses();
    // The layout resource of the player with `tiles` tiles, and a fresh player loaded from it that
    // works with `services` (the hosting screen's).
    static std::string layoutName(int tiles);
    static std::shared_ptr<GridView> load(int tiles, Services services);

    int tileCount() const { return int(m_tiles.size()); }
    // The one-tile player: its tile is the full view.
    bool single() const { return m_tiles.size() == 1; }

    // ---- Events (on the main thread) ----
    // Notification: a live alarm arrived for a playing tile's channel (value is 0).
    std::function<void(GridView& player, int value)> on_alarm_info;
    // Required of the multi-tile players: a tile's add-channel button; carts is the player's list.
    std::function<void(GridView& player, std::shared_ptr<std::vector<DevCart>> carts)> on_add_channel;
    // Notification: a tile was closed and its cart left the player's list.
    std::function<void(GridView& player, const DevCart& cart)> on_remove_cart;
    // Notification: the tile showing `from` moved to channel chnNum (the player's list follows
    // already), so a screen keeping its own list of carts can follow.
    std::function<void(GridView& player, const DevCart& from, int chnNum)> on_change_channel;
    // Notification: the grid paged; `page` holds the carts it shows now (the player's list too).
    std::function<void(GridView& player, const std::vector<DevCart>& page)> on_page;
    // Notification: the user chose the wall's stream choice on its switch (on a stage).
    std::function<void(GridView& player, wall::StreamPolicy policy)> on_stream_policy;
    // The required events nobody subscribed to yet (empty when the player is complete).
    std::vector<std::string> missingEvents() const;

    // ---- The screen's calls ----
    // carts: the screen's list, kept as the very same object (at most as many as tiles).
    void init(std::shared_ptr<std::vector<DevCart>> carts);
    void start();
    bool settingsLoaded() const { return m_controller && m_controller->settingsLoaded(); }
    void reload(const std::vector<DevCart>& kept, const std::vector<DevCart>& added);
    // `stopped` (optional) runs on the main thread once the stops have been sent, so a player
    // that takes over the same channels starts after them.
    void exitDeleteDevice(std::function<void()> stopped = {});
    bool get_isRecord() const { return m_controller && m_controller->recording(); }
    bool get_isCanChangeChn() const { return !m_controller || !m_controller->busy(); }
    bool get_isOpenVoiceTalk() const { return m_controller && m_controller->talkActive(); }
    // The one-tile player plays (its tile).
    bool get_isPlayStatus() const { return tileState(1).phase == TilePhase::Playing; }
    void hideToorBar();
    void showToorBar();
    void transformViewFrameToLandscape();
    void returnViewFrameFromLandscape();
    void openAlarmView();
    void closeAlarmView();

    // ---- State ----
    PlayerController& controller() const { return *m_controller; }
    // Tile n (1..tileCount()).
    const TileState& tileState(int n) const { return m_controller->tile(n); }
    // The selected tile's cart, when a tile with a cart is selected.
    std::optional<DevCart> selectedCart() const;
    int selectedTile() const { return m_controller ? m_controller->selected() : 0; }
    int fullTile() const { return m_fullTile; }
    bool isFullView() const { return m_isFullView; }
    bool isSwipe() const { return m_controller && m_controller->pages(); }
    int initChnNum() const { return m_controller ? m_controller->pageStart() : 0; }
    std::shared_ptr<std::vector<DevCart>> devCartArray() const { return m_controller->carts(); }
    // The selected tile's device and channel, and its stream (the one-tile player's).
    int devID() const { return selectedState() ? selectedState()->devID : 0; }
    int chnNum() const { return selectedState() ? selectedState()->chnNum() : 0; }
    int isSubStream() const { return selectedState() ? selectedState()->stream : 0; }
    bool isOpenAudio() const { return m_controller && m_controller->listening(); }
    bool isLandscape() const { return m_isLandscape; }
    std::shared_ptr<AlarmView> alarmView() const { return m_alarmView; }
    bool isShowAlarmView() const { return m_isShowAlarmView; }
    uint64_t totalDataFlow() const { return m_controller ? m_controller->totalBytes() : 0; }
    uint64_t soundBlocksPlayed() const { return m_controller ? m_controller->soundBlocksPlayed() : 0; }
    const MediaSink* mediaSink() const { return m_controller ? m_controller->mediaSink() : nullptr; }
    // Pictures drawn on tiles and the full view since construction.
    uint64_t picturesDrawn() const { return m_picturesDrawn; }
    // The last status or alert key shown (for tests and diagnostics).
    std::string lastAlertKey() const { return m_lastAlertKey; }
    // The latest result overlay (nullptr once it went).
    std::shared_ptr<ui::ProgressOverlay> hud() const { return m_hud; }
    int talkDevID() const { return m_controller ? m_controller->talkDevID() : 0; }
    // Has the playing tiles' pictures written as their channels' thumbnails, off the calling thread
    // (ThumbnailManager::kThumbnailsWritten tells when they are).
    void saveCurVideoPicToLocal() {
        if (m_controller) m_controller->saveThumbnails();
    }

    // ---- Selection and gestures (GridGestures.cpp) ----
    void btnTileViewClick(int tile);
    // 100: no tile selected.
    void cancelTileView(int tile);
    void btnEnlargeTileClick(int tile);
    void btnNarrowTileClick();
    void handleSingleTapFromFullView();
    void handleSingleTapFromTopView();
    // A swipe on the enlarged picture: the previous or next channel.
    void handleSwipeFrom(unsigned direction);
    // A swipe on the grid: the previous or next page (the four-tile grid of one device).
    void handleSwipe4From(unsigned direction);
    // Pinch on the direction pad: above 1 zooms in, below 1 out, one command per call.
    void twoFingerPinchAction(double scale);
    std::shared_ptr<ui::View> viewForZooming(ui::ScrollView&) override;
    // Changes the selected tile to another channel of its device.
    void changeSelectedChannel(int chnNum);

    // ---- Buttons ----
    void btnPlayClick();
    void btnStopClick();
    void btnCloseClick();
    void btnPlusDevClick(int tile);
    void btnPlusDevClick() { btnPlusDevClick(m_fullTile > 0 ? m_fullTile : 1); }
    void btnAddChannelClick();
    void btnCtrAudioClick();
    void btnRecordClick();
    void btnPhotoClick();
    void btnVoiceTalkClick();
    void btnFavorClick();
    void sgChangeStreamClick();

    // ---- Tool bar and panels (GridPanels.cpp) ----
    std::shared_ptr<LiveToolbar> toolbar() const { return m_toolbar; }
    void btnVideoClick();
    void btnPTZClick();
    // The open panel: the channel or the PTZ panel, or the play panel while neither is open
    // (nullptr while the tool bar is hidden).
    std::shared_ptr<ui::View> openPanel() const;
    ui::Button* selectedToolButton() const { return m_toolbar ? m_toolbar->selectedButton() : nullptr; }
    // The channel buttons of the selected tile's device, eight a page.
    void initChannelsView();
    void btnChannelClick(int chn);
    const std::vector<std::shared_ptr<ui::Button>>& channelButtons() const { return m_chnButtons; }
    std::shared_ptr<ExtendView> extendView() const { return m_toolbar ? m_toolbar->extendView() : nullptr; }
    std::shared_ptr<ui::View> topTapView() const { return m_topTapView; }
    const std::vector<std::shared_ptr<ui::Button>>& padButtons() const;

    // ---- PTZ (GridPanels.cpp) ----
    // A PTZ panel button of one press (actions::ptzCommands).
    void btnPTZCtrClick(const PtzCommand& command);
    // Mode buttons: 1 preset, 2 cruise, 3 pattern.
    void btnPTZCtrModeClick(int mode);
    void btnPTZCtrPresetClick() { btnPTZCtrModeClick(1); }
    void btnPTZCtrCruiseClick() { btnPTZCtrModeClick(2); }
    void btnPTZCtrPatternClick() { btnPTZCtrModeClick(3); }
    // Function buttons 1 and 2 of the current mode, with the picked number.
    void btnPTZCtrFuncClick(int function);
    void btnPTZCtrFunc1Click() { btnPTZCtrFuncClick(1); }
    void btnPTZCtrFunc2Click() { btnPTZCtrFuncClick(2); }
    void btnPTZCtrNewDirection(int tag);
    void showPtzPicerView();
    void btnSureClick();
    void btnCancelClick();
    int advancedPTZType() const { return m_advancedPTZType; }
    std::string ptzNumberText() const { return m_ptzNumber; }
    // The open number picker (nullptr when none is on screen) and its wheel.
    std::shared_ptr<ui::View> ptzPickerView() const { return m_rootPicView; }
    std::shared_ptr<ui::PickerView> ptzPicker() const { return m_picView; }
    // TextFieldDelegate: the number field opens the picker instead of a keyboard.
    bool textFieldShouldBeginEditing(ui::TextField& field) override;

    // ---- The wall on a stage (GridStage.cpp) ----
    // Where a player on a stage sits: the stage's size in points, its pixels a point, and the
    // points at the strip's right end kept for the screen's own buttons.
    struct StagePlace {
        ui::Size size;
        double scale = 1;
        double reserve = 0;
        bool operator==(const StagePlace&) const = default;
    };
    // Lays the player out as a wall over the stage: tiles (or the enlarged tile) above, the strip
    // below; again whenever the stage changes. A player on a stage stays there and never turns;
    // one placed before init() takes its place as init() ends.
    void layoutOnStage(const StagePlace& place);
    bool onStage() const { return m_stage.has_value(); }
    const std::optional<StagePlace>& stagePlace() const { return m_stage; }
    // The wall's stream choice (automatic: by each tile's size; or main or sub for every tile),
    // applied to the tiles at once and whenever their sizes change.
    void setStreamPolicy(wall::StreamPolicy policy);
    wall::StreamPolicy streamPolicy() const { return m_streamPolicy; }
    // The pixels tile n is drawn at now (the enlarged picture's while it is enlarged).
    ui::Size tilePixels(int n) const;
    // The stream the wall's choice gives tile n now (0 main, 1 sub).
    int chosenStream(int n) const;
    // The tile under a point of the player (1..tileCount()), or 0: the enlarged tile while one
    // is enlarged, none over the strip.
    int tileAt(const ui::Point& point) const;
    // Plays `cart` on tile n in place of what it showed (a channel dropped on it); false, with
    // the reason's key, when the tile can't take it now.
    bool placeCart(int n, const DevCart& cart, std::string* refusal = nullptr);

    // ---- Outlets (filled by the layout resource) ----
    struct Tile {
        std::shared_ptr<TileView> tileView;
        std::shared_ptr<ui::View> chooseView;
        std::shared_ptr<ui::ImageView> playImage;
        std::shared_ptr<ui::ActivityIndicator> activity;
        std::shared_ptr<ui::Label> lbStatus;
        std::shared_ptr<ui::Button> btnPlus;
        std::shared_ptr<ui::Button> btnAdd;
        std::shared_ptr<ui::ImageView> recImage;
    };
    // Tile n's views; the one-tile player's tile is its full view.
    const Tile& tile(int n) const { return m_tiles.at(size_t(n - 1)); }
    std::shared_ptr<ui::View> rootView, toorBarView, svVideoView, svPTZVIew, mutiView, fullView, svPlayView;
    std::shared_ptr<ui::ScrollView> svFullView;
    std::shared_ptr<ui::Button> btnToolChn, btnToolPic, btnToolAudio, btnToolPtz, btnToolVideo;
    std::shared_ptr<ui::ImageView> playImage, recImage;
    std::shared_ptr<ui::ActivityIndicator> activity;
    std::shared_ptr<ui::Label> lbStatus, lbDataSpeed;
    std::shared_ptr<ui::Button> btnPlus, btnClose, btnAudio, btnFavor, btnRecord, btnPlay, btnStop;
    std::shared_ptr<ui::SegmentedControl> sgStream;
    std::shared_ptr<ui::Button> ptzFunc1Btn, ptzFunc2Btn, presetBtn, cruiseBtn, patternBtn;
    // The PTZ number: a button that opens the picker (multi-tile layouts) or a text field that does
    // (the one-tile layout).
    std::shared_ptr<ui::Button> ptzNumTF;
    std::shared_ptr<ui::TextField> ptzNumField;

    // The outlets this player's code binds, as the layout must hold them.
    std::vector<std::string> outletNames() const;
    // LayoutOwner: binds an outlet and remembers that the layout held it.
    bool bindOutlet(const std::string& name, const std::shared_ptr<ui::View>& view) override;
    // Outlet names a layout left unbound (a missing or misspelt outlet).
    std::vector<std::string> unboundOutlets() const;

private:
    void wire();
    void bindTileOutlets();
    // The PTZ panel's buttons, one layout that every player shares (PtzPanel.json: object 0 the
    // one-tile player's, object 1 the others'), put into `panel` with their outlets and actions
    // bound to this player as if its own layout held them.
    void fillPtzPanel(ui::View& panel);
    template <class T> void need(const std::string& name, std::shared_ptr<T>* slot);
    bool isShortScreen() const;
    const TileState* selectedState() const;

    // The controller's events.
    void subscribe();
    // The status display: tile n's views (and the full view when it shows tile n) from its state.
    void renderTile(int n);
    void renderFull();
    void renderStatus(const Tile& views, const TileState& s, bool fullView);
    void updateTools();
    void drawPicture(int n, const rt::Image& picture);
    void showStandIn(int n, const rt::Image& picture);
    void clearPicture(int n);
    void chooseTile(int n);

    // GridGestures.cpp
    void setupGestures();
    void applyFrames(bool landscape);

    // GridStage.cpp
    void applyStageFrames();
    void applyStreamPolicy();
    void showStreamChoice();
    void noteMainPicture(int n, const rt::Image& picture);

    // GridPanels.cpp
    void makeToolbar();
    void updateToolAvailability();
    void alert(const std::string& key, const std::string& text = {});
    // A result overlay over the player: the text of `key` with the image "check" or "error",
    // gone after a second.
    void showResult(const std::string& key, bool ok);
    // A snapshot or recording saved as `path`: the notice of where it went.
    void showSaved(const std::string& key, const std::string& path);
    void showTalkOpening(bool opening);
    std::string statusKeyText(StatusStep step, int code, bool fullView) const;

    std::string m_className;
    std::vector<Tile> m_tiles;
    Services m_services;
    std::shared_ptr<PlayerController> m_controller;
    std::shared_ptr<LiveToolbar> m_toolbar;
    std::shared_ptr<AlarmView> m_alarmView;
    std::shared_ptr<ui::View> m_topTapView;
    std::shared_ptr<ui::TapGestureRecognizer> m_singleRecognizer, m_doubleRecognizer;
    std::shared_ptr<ui::ProgressOverlay> m_hud;
    std::vector<std::shared_ptr<ui::Button>> m_chnButtons;
    // The unavailable tools as last applied to the tool bar.
    std::map<LiveTool, std::string> m_toolReasons;
    std::vector<std::string> m_needed;
    std::vector<std::string> m_bound;
    int m_advancedPTZType = 1;
    std::string m_ptzNumber;
    std::shared_ptr<ui::View> m_rootPicView;
    std::shared_ptr<ui::PickerView> m_picView;
    std::shared_ptr<ui::PickerViewDataSource> m_picSource;
    std::optional<ui::Rect> m_portraitFrame;
    std::optional<StagePlace> m_stage;
    wall::StreamPolicy m_streamPolicy = wall::StreamPolicy::Automatic;
    // The main pictures this player saw, when the services share none.
    std::shared_ptr<MainPictures> m_mainPictures;
    int m_fullTile = 0;
    bool m_isFullView = false;
    bool m_isLandscape = false;
    bool m_isShowAlarmView = false;
    bool m_offerAdd = false;
    bool m_inited = false;
    bool m_streamCheckDue = false;
    uint64_t m_picturesDrawn = 0;
    std::string m_lastAlertKey;
};

} // namespace live

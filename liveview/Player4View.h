// Player4View: the live player with a 2x2 grid of tiles. It brings the tiles' devices up through
// the device-session service, connects and requests their channels, draws their pictures, plays
// the selected tile's sound, lists the alarms of the playing channels, keeps the data-rate label
// and the channel thumbnails current, and handles selection, the enlarged single tile, pinch and
// swipes.
//
// Files: Player4View.cpp (set-up, status display, selection, gestures, frames),
// Player4Connection.cpp (the login pass, tile connects, play, stop, record, close, reload,
// leaving), Player4Media.cpp (the player's side of its live::MediaSink: which channels it watches,
// drawing, which sound plays, the alarms of the playing tiles, the rate tick and link watch, the
// thumbnails due),
// Player4Toolbar.cpp (the player's side of its LiveToolbar: the tool actions, channels, PTZ).
//
// The nine- and sixteen-tile players derive from it: the tile count, the tile outlets
// (getTileControls), the grid frames, the stop button, the rate tick and the grid swipe are the
// operations they override.
//
// Life: the hosting screen takes the player from the layout resource "PlayerView" (object 2 on a
// short screen, 3 otherwise), adds it, subscribes to the on_* events, calls initPlayer4View and
// then startRequestVideoThread; it calls exitDeleteDevice before it lets the player go. Everything
// here runs on the main thread except the worker blocks, which hand every view change to the
// main queue. Device calls never run on the main thread.
#pragma once

#include "base/FacadeEvents.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DevCart.h"
#include "liveview/AlarmView.h"
#include "liveview/LiveActions.h"
#include "liveview/LiveMediaSink.h"
#include "liveview/LiveServices.h"
#include "liveview/LiveToolbar.h"
#include "base/StatusKeyTable.h"
#include "liveview/StatusResult.h"
#include "liveview/TileView.h"
#include "liveview/ViewQueues.h"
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

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class qxkry;
class Player4View;
class ExtendView;

// The controls of one tile, fetched by getTileControls.
struct TileControls {
    std::shared_ptr<ui::ActivityIndicator> activity;
    std::shared_ptr<ui::Button> btn;    // retry
    std::shared_ptr<ui::Button> addBtn; // add channel
    std::shared_ptr<ui::Label> label;   // status text
};

// A label and the text to show on it, handed from a worker block to the main thread.
struct StatusLabel {
    std::shared_ptr<ui::Label> label;
    std::string text;
};

// Worker blocks (onGlobal, onMain, onSerial) keep the player alive; the last reference is always
// let go on the main thread, so the views are never destroyed off it.
class Player4View : public ui::View,
                    public ui::LayoutOwner,
                    public ui::ScrollViewDelegate,
                    public live::ViewHandOffs<Player4View> {
protected:
    // tiles: how many tiles the player's layout object holds (the outlets tileView1..N etc.).
    explicit Player4View(int tiles = 4);

public:
    ~Player4View() override;
    std::string className() const override { return "Player4View"; }

    // Registers the player classes with the layout factory (once).
    static void registerClasses();

    // ---- Events (on the main thread) ----
    // Notification: a live alarm arrived for a playing tile's channel (value is 0).
    std::function<void(Player4View& player, int value)> on_alarm_info;
    // Required: a tile's add-channel button; carts is the player's own list.
    std::function<void(Player4View& player, std::shared_ptr<std::vector<DevCart>> carts)> on_add_channel;
    // Notification: a tile was closed and its cart (device and channel) left the player's list.
    std::function<void(Player4View& player, const DevCart& cart)> on_remove_cart;
    // Notification: the tile showing `from` moved to channel chnNum (the player's list follows
    // already), so a screen keeping its own list of carts can follow.
    std::function<void(Player4View& player, const DevCart& from, int chnNum)> on_change_channel;
    // The required events nobody subscribed to yet (empty when the player is complete).
    std::vector<std::string> missingEvents() const;

    // ---- Construction and the screen's calls ----
    // carts: the screen's own list, kept as the very same object (at most as many as tiles).
    void initPlayer4View(std::shared_ptr<std::vector<DevCart>> devCartArr);
    // Starts the login pass (once the settings, read off the main thread at set-up, are known).
    void startRequestVideoThread();
    // The settings (listening, stream, alarm list and sound, album) have been applied.
    bool settingsLoaded() const { return m_settingsLoaded; }
    void reloadPlayer4ViewWithDevCartArray(const std::vector<DevCart>& oldCarts,
                                           const std::vector<DevCart>& newDevCartArray);
    // `stopped` (optional) runs on the main thread once the stops and alarm closes have been sent,
    // so a player that takes over the same channels starts after them.
    void exitDeleteDevice(std::function<void()> stopped = {});
    bool get_isRecord() const;
    bool get_isCanChangeChn() const;
    bool get_isOpenVoiceTalk() const { return m_isOpenVoiceTalk; }
    void hideToorBar();
    void showToorBar();
    virtual void transformViewFrameToLandscape();
    virtual void returnViewFrameFromLandscape();
    void openAlarmView();
    void closeAlarmView();

    // ---- Tile state and status display ----
    virtual int tileCount() const { return int(m_tiles.size()); }
    void getTileControls(TileControls& controls, const TileView* tileView) const;
    static void showActivityAnimating(const std::shared_ptr<ui::ActivityIndicator>& a);
    static void hideActivityAnimating(const std::shared_ptr<ui::ActivityIndicator>& a);
    static void showReplusButton(const std::shared_ptr<ui::Button>& b);
    static void hideReplusButton(const std::shared_ptr<ui::Button>& b);
    static void showAddButton(const std::shared_ptr<ui::Button>& b);
    static void hideAddButton(const std::shared_ptr<ui::Button>& b);
    static void showStatusSLabel(const StatusLabel& s);
    static void hideStatusSLabel(const StatusLabel& s);
    static void showRECImage(const std::shared_ptr<ui::ImageView>& v);
    static void hideRECImage(const std::shared_ptr<ui::ImageView>& v);
    void showActivityAnimating();
    void hideActivityAnimating();
    void showReplusButton();
    void hideReplusButton();
    void showStatusLabel(const std::string& text);
    void hideStatusLabel();
    void showRECImage();
    void hideRECImage();
    void enableCloseButton();
    void disableCloseButton();
    void selectAudioButton();
    void disselectAudioButton();
    void beginRecordButton();
    void endRecordButton();
    void enableStreamButton();
    void disableStreamButton();
    // Set-up pieces every player shares (the one-tile player too): the five tool buttons' titles,
    // the main/sub switch with `selected` chosen, the live alarm list of the layout resource added
    // hidden to `host`, and showing or hiding it there.
    static void setToolTitles(const std::vector<std::shared_ptr<ui::Button>>& chnPicAudioPtzVideo);
    static void setStreamSegments(ui::SegmentedControl* sg, int selected);
    static std::shared_ptr<AlarmView> addAlarmView(ui::View& host, bool shortScreen);
    static void showAlarmView(ui::View& host, AlarmView* view, bool show);
    static void showaddButtonByIndexSets(std::vector<std::shared_ptr<ui::Button>>& buttons, int num);
    static void setViewHidden(const std::vector<std::shared_ptr<ui::View>>& views, int indexNum);
    void show_loginToDevice_status(const StatusResult& r);
    void show_connectSubToDevice_status(const StatusResult& r);
    void show_connectVideoToDevice_status(const StatusResult& r);
    void show_requestVideoFromDevice_status(const StatusResult& r);

    // ---- Selection and gestures ----
    void chooseTileView(int tile);
    void cancelTileView(int tile);
    void btnTileViewClick(int tile);
    void btnEnlargeTileClick(int tile);
    void btnNarrowTileClick();
    void handleSingleTapFromFullView();
    void handleSingleTapFromTopView();
    void handleSwipeFrom(unsigned direction);
    virtual void handleSwipe4From(unsigned direction);
    // Pinch on the full view's direction pad: above 1 zooms in, below 1 out, one command per call.
    // (A pinch on the picture itself zooms the picture: svFullView, portrait only.)
    void twoFingerPinchAction(double scale);
    // Zooming of svFullView: the full view's picture in portrait, nothing in landscape.
    std::shared_ptr<ui::View> viewForZooming(ui::ScrollView&) override;
    // Changes the selected tile (or the full view) to another channel of its device.
    void changeSelectedChannel(int chnNum);

    // ---- Buttons ----
    void btnPlayClick();
    virtual void btnStopClick();
    void btnCloseClick();
    void btnPlusDevClick(int tile);
    void btnAddChannelClick();
    void btnAudioClick();
    // Starts or ends a local recording of the selected tile.
    void btnRecordClick();

    // ---- Tool bar and tool actions (Player4Toolbar.cpp) ----
    // The tool bar (LiveToolbar): channels and PTZ open their panels over the bar, snapshot, talk
    // and record act at once; the play panel (play, stop, stream) rests there while neither panel
    // is open. The landscape extend menu and the direction pad are the tool bar's too.
    std::shared_ptr<LiveToolbar> toolbar() const { return m_toolbar; }
    void btnVideoClick();
    void btnPTZClick();
    // The open panel: the channel or the PTZ panel, or the play panel while neither is open
    // (nullptr while the tool bar is hidden).
    std::shared_ptr<ui::View> openPanel() const;
    // Snapshot of the selected tile into the snapshot store (and the album when the settings say).
    void btnPhotoClick();
    // Listening on or off; remembered as the next player's default.
    void btnCtrAudioClick();
    // Opens a talk with the selected tile's device, or closes the open one (on its own device).
    void btnVoiceTalkClick();
    // The channel buttons of the selected tile's device, eight a page.
    void initChannelsView();
    void btnChannelClick(int chn);
    std::vector<std::shared_ptr<ui::Button>> channelButtons() const;
    void btnFavorClick();
    void sgChangeStreamClick();
    // The landscape menu (close, listen, favourite, snapshot, record), while it is shown.
    std::shared_ptr<ExtendView> extendView() const { return m_toolbar ? m_toolbar->extendView() : nullptr; }
    // The latest result overlay (nullptr once it went).
    std::shared_ptr<ui::ProgressOverlay> hud() const { return m_hud; }
    std::shared_ptr<live::TalkSession> talkSession() const { return m_talk; }
    int talkDevID() const { return m_talk_devID; }

    // ---- PTZ (Player4Toolbar.cpp) ----
    void btnPTZCtrClick(live::PtzControlType type);
    // Mode buttons: 1 preset, 2 cruise, 3 pattern.
    void btnPTZCtrModeClick(int mode);
    // Function buttons 1 and 2 of the current mode, with the picked number.
    void btnPTZCtrFuncClick(int function);
    void showPtzPicerView();
    void btnCancelClick();
    void btnSureClick();
    void btnPTZCtrNewDirection(int tag);
    int advancedPTZType() const { return m_advancedPTZType; }
    std::string ptzNumberText() const { return m_ptzNumber; }
    // The open number picker (nullptr when none is on screen) and its wheel.
    std::shared_ptr<ui::View> ptzPickerView() const { return m_rootPicView; }
    std::shared_ptr<ui::PickerView> ptzPicker() const { return m_picView; }

    // ---- Pipeline ----
    void runLoginRequestVideoThread();
    void runRequestVideoThread(const std::shared_ptr<StatusResult>& record);
    void runRequest4VideoThread();

    // ---- Pictures, thumbnails and the rate label ----
    // The tile's last picture (from the media sink) while it plays, else nothing. Any thread.
    std::optional<rt::Image> saveCurVideoPic(const StatusResult& r) const;
    // Writes the playing tiles' pictures as their channels' thumbnails (on the calling thread).
    void saveCurVideoPicToLocal();
    // The playing tiles' channels whose thumbnails are due (any thread).
    std::vector<live::MediaSink::ThumbnailChannel> thumbnailChannels() const;
    // One tick of the rate thread: the text it sets on the rate label.
    virtual std::string refreshDataSpeedTick();
    // The rate thread's look at the playing tiles' links (worker side): a channel whose link has
    // read closed on kLostTicks ticks in a row is lost (tileLinkLost on the main thread).
    void watchLinksTick();
    static constexpr int kLostTicks = 2;
    // A playing stream whose bytes stop for kSilentTicks ticks while its links look open (a
    // recorder that hangs, a cable pulled) is lost too, and its retry reopens the channel's link.
    static constexpr int kSilentTicks = 10;
    // A stream lost while live is tried again after kRetryTicksFirst ticks, then after twice as
    // many each time, up to kRetryTicksMax.
    static constexpr int kRetryTicksFirst = 2, kRetryTicksMax = 10;

    // ---- Reading the player's state (the toolbar, the screen, tests) ----
    const std::vector<std::shared_ptr<StatusResult>>& statusArray() const { return m_statusArray; }
    std::shared_ptr<StatusResult> selectedStatus() const { return m_StatusResult; }
    int selectedTile() const { return m_tileNum; }
    int fullTile() const { return m_fullTileNum; }
    bool isFullView() const { return m_isFullView; }
    bool isSwipe() const { return m_isSwipe; }
    int initChnNum() const { return m_initChnNum; }
    std::shared_ptr<std::vector<DevCart>> devCartArray() const { return m_devCartArray; }
    std::shared_ptr<AlarmView> alarmView() const { return m_alarmView; }
    bool isShowAlarmView() const { return m_isShowAlarmView; }
    uint64_t totalDataFlow() const { return m_totalDataFlow; }
    bool isOpenAudio() const { return m_isOpenAudio; }
    // Sound blocks handed to the audio output since construction (for tests).
    uint64_t soundBlocksPlayed() const { return m_sink ? m_sink->soundBlocksPlayed() : 0; }
    // The player's media sink (nullptr before initPlayer4View).
    const live::MediaSink* mediaSink() const { return m_sink.get(); }
    // Pictures drawn on tiles and the full view since construction.
    uint64_t picturesDrawn() const { return m_picturesDrawn; }
    // The last status or alert key shown (for tests and diagnostics).
    std::string lastAlertKey() const { return m_lastAlertKey; }

    // Outlets (filled by the layout resource).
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
    const Tile& tile(int n) const { return m_tiles.at(size_t(n - 1)); }
    std::shared_ptr<ui::View> rootView, toorBarView, svVideoView, svPTZVIew, mutiView, fullView;
    std::shared_ptr<ui::ScrollView> svFullView;
    std::shared_ptr<ui::Button> btnToolChn, btnToolPic, btnToolAudio, btnToolPtz, btnToolVideo;
    std::shared_ptr<ui::ImageView> playImage, recImage;
    std::shared_ptr<ui::ActivityIndicator> activity;
    std::shared_ptr<ui::Label> lbStatus, lbDataSpeed;
    std::shared_ptr<ui::Button> btnPlus, btnClose, btnAudio, btnFavor, btnRecord, btnPlay, btnStop;
    std::shared_ptr<ui::SegmentedControl> sgStream;
    std::shared_ptr<ui::View> svPlayView;
    std::shared_ptr<ui::Button> ptzFunc1Btn, ptzFunc2Btn, presetBtn, cruiseBtn, patternBtn, ptzNumTF;

protected:
    // The tile record of a tile view (nullptr when it is none of the player's tiles).
    std::shared_ptr<StatusResult> recordOf(const TileView* v) const;
    std::shared_ptr<StatusResult> record(int tile) const;
    int tileNumberOf(const StatusResult* r) const;
    // The frames of one orientation (the grid rows are the tile-count-specific part).
    virtual void applyTileFrames(bool landscape);
    void applyCommonFrames(bool landscape);
    bool isShortScreen() const;

    std::vector<Tile> m_tiles;

private:

    void sendPtz(int ctrType);
    void makeToolbar();
    // Brings one device of the tiles up through the device-session service and shows each step's
    // result on its tiles; retry: the user asked for it.
    void deviceLoginBlock(int devID, bool retry = false);
    void tileConnect(int devID);
    void connectTile(const std::shared_ptr<StatusResult>& r, bool reconnect);
    // The tile still holds this device, channel and stream (a closed or changed tile does not).
    static bool tileWants(const StatusResult& r, int devID, int channel, int sub);
    // A stream that a request started for a tile which has moved on since: stopped unless another
    // tile plays it or is being connected to it. While leaving, the stops wait for the exit's
    // hand-over (so they reach the device before the next player starts).
    void releaseStream(int devID, int channel, int sub);
    // A worker block of the player under way (connects, requests, logins): the exit's hand-over
    // waits until none is left.
    struct Busy {
        explicit Busy(Player4View& p) : player(p) { ++player.m_busyBlocks; }
        ~Busy() { --player.m_busyBlocks; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        Player4View& player;
    };
    void showConnecting(const StatusResult& r);
    void showPlaying(const StatusResult& r);
    void showTileStatus(const StatusResult& r, StatusStep step, int code, bool failedLook);
    void clearPicture(const StatusResult& r);
    // A playing tile's stream went with its link (or its device): the recording on it is finished,
    // the stream stopped, the picture cleared, and the tile shows the failure with its retry
    // button.
    // epoch: the tile's playEpoch when the loss was seen (a stream begun since is left alone).
    void tileLinkLost(const std::shared_ptr<StatusResult>& r, int devID, int channel, bool deviceLost, int epoch);
    // A tile a retry takes out of play was live: should the retry fail (its recorder away), it is
    // tried again by itself like a stream the watch found lost.
    static void keepTrying(StatusResult& r);
    // The retry of tiles whose streams were lost while live, when their next try is due: one per
    // device whose control link went (its bring-up connects all its tiles), one per lost channel.
    void retryLostTiles(const std::vector<std::shared_ptr<StatusResult>>& due);
    void stopRecordOf(StatusResult& r);
    void updateInterest();
    // The media sink and its hooks (main thread; the rate and thumbnail ones above run on its
    // threads).
    friend class live::MediaSink;
    friend class LiveToolbar; // the pad view
    template <class Q> friend void live::takeSettings(Q&, const SetInfo&, const live::Services&);
    void showRateText(const std::string& text);
    void onPicture(const app::LivePicture& p);
    bool playsSound(const app::SoundBlock& s) const;
    std::vector<live::MediaSink::AlarmTarget> alarmTargets(const app::AlarmEvent& a) const;
    void addAlarm(AlarmInfo info);
    void startMediaSink();
    void alert(const std::string& key);
    void alertText(const std::string& key, const std::string& text);
    // A result overlay over the player: the text of `key` with the image "check" or "error",
    // gone after a second.
    void showResult(const std::string& key, bool ok);
    void wireToolbar();
    void stopTalkOnExit();
    void setupGestures();
    // Binds the outlets tileView1..N, playImage1..N etc. to m_tiles.
    void bindTileOutlets();
    void alignInitChn();
    void applySettings(const SetInfo& set);
    void wire();

    live::Services m_services;
    qxkry* m_qxkry = nullptr;
    std::atomic<bool> m_isExit{false};
    // The last stopped recording held no picture and was removed (serial work only).
    bool m_lastRecordEmpty = false;
    std::shared_ptr<app::DeviceSessions> m_sessions;
    std::shared_ptr<StatusResult> m_StatusResult;
    int m_devNum = 0;
    std::shared_ptr<std::vector<DevCart>> m_devCartArray = std::make_shared<std::vector<DevCart>>();
    std::vector<std::shared_ptr<StatusResult>> m_statusArray;
    // Pictures, sound, alarms, the last pictures and the rate and thumbnail threads.
    std::unique_ptr<live::MediaSink> m_sink;
    SetInfo m_setInfo;
    bool m_isOpenAlram = false;
    bool m_isOpenAudio = false;
    bool m_isOpenAlarmAudio = false;
    bool m_isRemoteShake = false;
    int m_isSubStream = 0;
    bool m_isSaveToAlbum = false;
    bool m_settingsLoaded = false;
    bool m_startPending = false;
    std::atomic<bool> m_isOpenVoiceTalk{false};
    std::atomic<int> m_talk_devID{0};
    std::atomic<bool> m_isStopDraw{false};
    std::atomic<uint64_t> m_totalDataFlow{0};
    bool m_isShowAlarmView = false;
    std::shared_ptr<AlarmView> m_alarmView;
    std::unique_ptr<live::AlarmSound> m_sound;
    bool m_isSwipe = true;
    int m_initChnNum = 0;
    std::atomic<int> m_tileNum{0};
    int m_fullTileNum = 0;
    bool m_isFullView = false;
    bool m_isLandscape = false;
    std::shared_ptr<ui::View> m_topTapView;
    std::shared_ptr<ui::TapGestureRecognizer> m_singleRecognizer, m_doubleRecognizer;
    bool m_inited = false;
    bool m_exited = false;
    uint64_t m_picturesDrawn = 0;
    std::string m_lastAlertKey;

    // Tool bar, talk, PTZ.
    std::shared_ptr<LiveToolbar> m_toolbar;
    std::shared_ptr<ui::ProgressOverlay> m_hud;
    std::shared_ptr<live::TalkSession> m_talk;
    std::vector<std::shared_ptr<ui::Button>> m_chnButtons;
    int m_advancedPTZType = 1;
    std::string m_ptzNumber;
    std::shared_ptr<ui::View> m_rootPicView;
    std::shared_ptr<ui::PickerView> m_picView;
    std::shared_ptr<ui::PickerViewDataSource> m_picSource;

    std::atomic<int> m_busyBlocks{0};
    // Devices a retry is bringing up again, with the tiles whose retry came meanwhile (a tap, or
    // the automatic retry of a lost stream): one bring-up per device at a time, whose connects
    // take those tiles too, instead of a second bring-up logging out under the first's links.
    std::mutex m_retryMu;
    std::map<const DeviceInfo*, std::vector<std::shared_ptr<StatusResult>>> m_deviceRetries;
    std::mutex m_exitStopsMu;
    std::vector<std::array<int, 3>> m_exitStops; // device, channel, stream

};

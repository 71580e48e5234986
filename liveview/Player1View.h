// Player1View: the live player for one channel of one device. It logs the device in, connects and
// requests the channel's stream and shows each step's result on the picture (spinner, status text,
// retry button); draws the pictures, plays the channel's sound, runs two-way talk, snapshots,
// local recording, the main/sub switch and the favourite; keeps the data-rate label and the
// channel thumbnail current; offers the tool bar with its channel and PTZ pages, the PTZ pad over
// the picture, the landscape extend menu and the live alarm list; zooms the picture and changes
// channel by swipes.
//
// Life: the hosting screen takes the player from the layout resource "PlayerView" (object 0 on a
// short screen, 1 otherwise; call registerClasses() first), adds it, subscribes to the on_*
// events, calls initPlayer1View and then startRequestVideoThread(); it calls exitDeleteDevice
// before it lets the player go (and refuses to leave while get_isRecord() or get_isOpenVoiceTalk()).
// Everything here runs on the main thread except the worker blocks and the two background
// threads; device calls never run on the main thread. A worker block keeps the player alive and
// lets it go on the main thread.
//
// Files: Player1View.cpp (set-up, layout, gestures, tool bar, PTZ), Player1Connection.cpp
// (connection pass, play, stop, channel change, leaving), Player1Media.cpp (the player's side of
// its live::MediaSink, shared with the multi-tile players: drawing, which sound plays, alarms, the
// rate tick and link watch, the thumbnail due; talk, snapshot, recording, stream switch,
// favourite).
#pragma once

#include "base/ExtendView.h"
#include "base/FacadeEvents.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DevCart.h"
#include "liveview/AlarmView.h"
#include "liveview/LiveActions.h"
#include "liveview/LiveMediaSink.h"
#include "liveview/LiveServices.h"
#include "liveview/LiveToolbar.h"
#include "liveview/Player4View.h"
#include "liveview/ViewQueues.h"
#include "base/StatusKeyTable.h"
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

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class qxkry;

class Player1View : public ui::View,
                    public ui::LayoutOwner,
                    public ui::TextFieldDelegate,
                    public ui::PickerViewDataSource,
                    public ui::PickerViewDelegate,
                    public ui::ScrollViewDelegate,
                    public live::ViewHandOffs<Player1View> {
protected:
    Player1View();

public:
    ~Player1View() override;
    std::string className() const override { return "Player1View"; }

    // Registers the player classes (this one and the multi-tile ones) with the layout factory.
    static void registerClasses();

    // ---- Events (on the main thread) ----
    // Notification: a live alarm arrived for the player's channel (value is 0).
    std::function<void(Player1View& player, int value)> on_alarm_info;
    // Notification: the player moved from the cart `from` to channel chnNum (its own list follows
    // already), so a screen keeping its own list of carts can follow.
    std::function<void(Player1View& player, const DevCart& from, int chnNum)> on_change_channel;

    // ---- The screen's calls ----
    // carts: the screen's own list; the player shows its first cart and writes a channel change
    // back into it.
    void initPlayer1View(std::shared_ptr<std::vector<DevCart>> carts);
    void initPlayer1View(const DevCart& cart);
    // reconnect: false for the first start, true for a retry (the video link is opened again).
    // The pass waits for the settings, which the set-up reads off the main thread.
    void startRequestVideoThread(bool reconnect = false);
    // The settings (listening, stream, alarm list and sound, album) have been applied.
    bool settingsLoaded() const { return m_settingsLoaded; }
    // `stopped` (optional) runs on the main thread once the stops have been sent, so a player
    // that takes over the channel starts after them.
    void exitDeleteDevice(std::function<void()> stopped = {});
    bool get_isRecord() const { return m_isRecord; }
    bool get_isCanChangeChn() const { return m_isCanChangeChn; }
    bool get_isOpenVoiceTalk() const { return m_isOpenVoiceTalk; }
    bool get_isPlayStatus() const { return m_isplay_status; }
    void openAlarmView();
    void closeAlarmView();
    void hideToorBar();
    void showToorBar();
    void transformViewFrameToLandscape();
    void returnViewFrameFromLandscape();

    // ---- Stream control ----
    void btnPlusDevClick();
    // Changes to channel `chnNum` (a channel button's tag or a swipe's target).
    void btnChannelClick(int chnNum);
    void btnPlayClick();
    void btnStopClick();

    // ---- Status display ----
    void showActivityAnimating();
    void hideActivityAnimating();
    void showStatusLabel(const std::string& text);
    void hideStatusLabel();
    void showReplusButton();
    void hideReplusButton();
    void showRECImage();
    void hideRECImage();
    void enableCloseButton();
    void disableCloseButton();
    void enableStreamButton();
    void disableStreamButton();
    void selectAudioButton();
    void disselectAudioButton();
    void selectFavorButton();
    void disselectFavorButton();
    void beginRecordButton();
    void endRecordButton();

    // ---- Media actions ----
    void btnCtrAudioClick(ui::Button* pressed);
    void btnVoiceTalkClick();
    void btnPhotoClick();
    void btnRecordClick();
    void sgChangeStreamClick();
    void btnFavorClick();
    void btnCloseClick() {}

    // ---- Tool bar, pages and PTZ ----
    // The tool bar (LiveToolbar, shared with the multi-tile players): channel and PTZ pages,
    // snapshot, talk and record, the landscape extend menu and the direction pad.
    std::shared_ptr<LiveToolbar> toolbar() const { return m_toolbar; }
    void btnVideoClick(ui::Button* pressed = nullptr);
    void btnPTZClick(ui::Button* pressed = nullptr);
    void initChannelsView();
    // One command of the direction, zoom, focus and iris buttons (ctrType of the device's PTZ);
    // padTag: the pad button that sent it, lit while the tool bar's note shows.
    void sendPtz(int ctrType, int padTag = 0);
    void btnPTZCtrNewDirection(int tag);
    void btnPTZCtrPresetClick();
    void btnPTZCtrCruiseClick();
    void btnPTZCtrPatternClick();
    void btnPTZCtrFunc1Click();
    void btnPTZCtrFunc2Click();
    void showPtzPicerView();
    void btnSureClick();
    void btnCancelClick();

    // ---- Gestures ----
    void handleSingleTapFromFullView();
    void handleSingleTapFromTopView();
    void handleSwipeFrom(unsigned direction);
    void twoFingerPinchAction(double scale);

    // ---- Background work (the media sink's threads) ----
    // One tick of the data-rate thread: the text it sets on the rate label.
    std::string refreshDataSpeedTick();
    // The rate thread's look at the playing channel's link (worker side): a link that has read
    // closed on Player4View::kLostTicks ticks in a row is lost (linkLost on the main thread).
    void watchLinksTick();
    // Writes the channel's last picture as its thumbnail (on the calling thread): named by
    // ThumbnailManager, with the cloud-list prefix for a cloud-list row.
    void saveCurVideoPicToLocal();
    // The channel's last picture (from the media sink) while it plays and its device is stored.
    // Any thread.
    std::optional<rt::Image> saveCurVideoPic() const;

    // ---- Reading the state (the screen, tests) ----
    int devID() const { return m_devID; }
    int chnNum() const { return m_chnNum; }
    int isSubStream() const { return m_isSubStream; }
    bool isOpenAudio() const { return m_isOpenAudio; }
    int advancedPTZType() const { return m_advancedPTZType; }
    bool isLandscape() const { return m_isLandscape; }
    std::shared_ptr<AlarmView> alarmView() const { return m_alarmView; }
    std::shared_ptr<ExtendView> extendView() const { return m_toolbar ? m_toolbar->extendView() : nullptr; }
    std::shared_ptr<ui::View> topTapView() const { return m_topTapView; }
    std::shared_ptr<ui::View> picturePanel() const { return m_rootPicView; }
    std::shared_ptr<ui::PickerView> picker() const { return m_picView; }
    ui::Button* selectedToolButton() const { return m_toolbar ? m_toolbar->selectedButton() : nullptr; }
    ui::View* selectedPage() const { return m_toolbar ? m_toolbar->openPanel() : nullptr; }
    const std::vector<std::shared_ptr<ui::Button>>& padButtons() const;
    const std::vector<std::shared_ptr<ui::Button>>& channelButtons() const { return m_chnButtons; }
    uint64_t totalDataFlow() const { return m_rate.total(); }
    uint64_t soundBlocksPlayed() const { return m_sink ? m_sink->soundBlocksPlayed() : 0; }
    // The player's media sink (nullptr before initPlayer1View).
    const live::MediaSink* mediaSink() const { return m_sink.get(); }
    uint64_t picturesDrawn() const { return m_picturesDrawn; }
    // The last status or alert key shown (tests and diagnostics).
    std::string lastAlertKey() const;
    // The progress overlay shown last (snapshot, recording, talk), while it is on screen.
    std::shared_ptr<ui::ProgressOverlay> hud() const { return m_hud; }

    // TextFieldDelegate: the number field opens the picker instead of a keyboard.
    bool textFieldShouldBeginEditing(ui::TextField& field) override;
    // Picker: one component, "1" to "255".
    int numberOfComponents(ui::PickerView&) override { return 1; }
    int numberOfRows(ui::PickerView&, int) override { return 255; }
    std::optional<std::string> titleForRow(ui::PickerView&, int row, int component) override;
    std::shared_ptr<ui::View> viewForRow(ui::PickerView&, int row, int component,
                                         std::shared_ptr<ui::View> reusing) override;
    // Zooming: the picture.
    std::shared_ptr<ui::View> viewForZooming(ui::ScrollView&) override;

    // Outlets (filled by the layout resource).
    std::shared_ptr<ui::ImageView> rootView, playImage, recImage;
    std::shared_ptr<ui::ScrollView> toorBarView, svVideoView, svPTZVIew, svFullView;
    std::shared_ptr<ui::View> fullView;
    std::shared_ptr<ui::Button> btnToolChn, btnToolPic, btnToolAudio, btnToolPtz, btnToolVideo;
    std::shared_ptr<ui::Button> btnClose, btnFavor, btnAudio, btnPlus, btnRecord;
    std::shared_ptr<ui::SegmentedControl> sgStream;
    std::shared_ptr<ui::ActivityIndicator> activity;
    std::shared_ptr<ui::Label> lbStatus, lbDataSpeed;
    std::shared_ptr<ui::Button> presetBtn, cruiseBtn, patternBtn, ptzFunc1Btn, ptzFunc2Btn;
    std::shared_ptr<ui::TextField> ptzNumTF;

private:
    // Runs on the main thread and waits for it (from a worker; at once on the main thread).
    void onMainWait(std::function<void(Player1View&)> block);

    void wire();
    void setupViews();
    void setupGestures();
    void initPTZBtnView();
    void makeToolbar();
    void setModeButtons(int mode);
    void hidePicker();
    void alert(const std::string& key, const std::string& text = {});
    void showHud(const std::string& image, const std::string& key, std::function<void()> work = {});
    void setAlertKey(const std::string& key);
    bool isShortScreen() const;
    bool isCloudList() const;
    int deviceRow() const;
    int deviceChannelCount() const;

    void applySettings(const SetInfo& set);
    // Connection pass (worker side).
    void runPass(bool reconnect);
    void runConnectionPass(bool reconnect);
    void showConnecting();
    void show_loginToDevice_status();
    void show_connectSubToDevice_status();
    void show_connectVideoToDevice_status();
    void show_requestVideoFromDevice_status();
    void subscribeEvents();
    // Clears the picture shown (and the media sink's last picture of the channel).
    void clearPicture();

    // The media sink and its hooks (main thread; the rate and thumbnail ones above run on its
    // threads).
    friend class live::MediaSink;
    friend class LiveToolbar; // the pad view
    template <class Q> friend void live::takeSettings(Q&, const SetInfo&, const live::Services&);
    void startMediaSink();
    void showRateText(const std::string& text);
    void onPicture(const app::LivePicture& p);
    bool playsSound(const app::SoundBlock& s) const;
    std::vector<live::MediaSink::AlarmTarget> alarmTargets(const app::AlarmEvent& a) const;
    void addAlarm(AlarmInfo info);
    std::vector<live::MediaSink::ThumbnailChannel> thumbnailChannels() const;
    // The stream went with its link (or its device): a recording is finished, the stream stopped,
    // the picture cleared, and the failure shows with the retry button.
    void linkLost(int devID, int channel, bool deviceLost);

    live::Services m_services;
    std::shared_ptr<app::DeviceSessions> m_sessions;
    qxkry* m_qxkry = nullptr;
    std::shared_ptr<std::vector<DevCart>> m_carts;
    std::shared_ptr<DeviceInfo> m_devInfo;
    std::atomic<int> m_chnNum{0};
    std::atomic<int> m_devID{0};
    std::atomic<int> m_status{0};
    std::atomic<bool> m_isplay_status{false};
    std::atomic<bool> m_isCanChangeChn{false};
    std::atomic<bool> m_isRecord{false};
    std::atomic<bool> m_isExit{false};
    // Pictures, sound, alarms, the last picture and the rate and thumbnail threads.
    std::unique_ptr<live::MediaSink> m_sink;
    SetInfo m_setInfo;
    bool m_isOpenAlram = false;
    bool m_isOpenAudio = false;
    bool m_isOpenAlarmAudio = false;
    std::atomic<int> m_isSubStream{0};
    bool m_isSaveToAlbum = false;
    bool m_settingsLoaded = false;
    std::optional<bool> m_pendingStart; // a start asked before the settings were known
    std::atomic<bool> m_isOpenVoiceTalk{false};
    std::shared_ptr<ui::ProgressOverlay> m_hud;
    std::shared_ptr<LiveToolbar> m_toolbar;
    // The latest byte count a frame carried, and the rate label's window (the rate thread's).
    std::atomic<uint64_t> m_curChnDataFlow{0};
    std::atomic<int> m_lostTicks{0};
    // The playing stream's byte count standing still (a hung recorder keeps its links open).
    SilenceWatch m_silence;
    // The stream was lost while it played: tried again by itself after m_retryCountdown more rate
    // ticks, waiting longer after each try that failed (as the multi-tile players do).
    std::atomic<bool> m_lostLive{false};
    std::atomic<int> m_retryCountdown{0};
    std::atomic<int> m_retryWait{0};
    live::DataRateWindow m_rate;
    // The talk: its one recorder is made on the first talk and kept for the player's life.
    std::shared_ptr<live::TalkSession> m_talk;
    int m_advancedPTZType = 1;
    std::shared_ptr<ui::View> m_rootPicView;
    std::shared_ptr<ui::PickerView> m_picView;
    std::shared_ptr<ui::View> m_topTapView;
    std::vector<std::shared_ptr<ui::Button>> m_chnButtons;
    std::shared_ptr<AlarmView> m_alarmView;
    std::unique_ptr<live::AlarmSound> m_sound;
    std::shared_ptr<ui::SwipeGestureRecognizer> m_swipeRecognizer;
    std::shared_ptr<ui::TapGestureRecognizer> m_singleRecognizer;
    std::shared_ptr<ui::PinchGestureRecognizer> m_twoFingerPinch;
    bool m_isShowAlarmView = false;
    bool m_isLandscape = false;
    std::optional<ui::Rect> m_portraitFrame;
    bool m_inited = false;
    bool m_exited = false;
    std::atomic<uint64_t> m_picturesDrawn{0};
    mutable std::mutex m_keyMu;
    std::string m_lastAlertKey;

};

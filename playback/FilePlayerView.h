// FilePlayerView: what the two players of recorded files share. It logs in to the device when its
// control connection is down, opens the auxiliary connection that carries recorded video, asks
// for one file and shows its pictures, with a spinner, a status line and a retry button over the
// picture while it works or after a step failed. It also offers pause, continue, slow and fast
// play, a snapshot and a local recording of what plays.
//
// Threads: the bring-up pass runs on a thread of its own and brings the device up through the
// device-session service (which also bounds its waits); every other facade call of the view
// (seek, next file, speed, recording, stop) goes through one serial worker on a global queue, in
// the order the user asked for them, so the main thread never waits for the device. Pictures
// arrive through the shell's FacadeEvents on the main thread. The view stops listening and its
// pass gives up when it leaves (exitDeleteDevice).
#pragma once

#include "base/DeviceSessions.h"
#include "base/Facilities.h"
#include "base/FacadeEvents.h"
#include "base/stores/DevCart.h"
#include "base/StatusKeyTable.h"
#include "playback/PlayRate.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/kit/ProgressOverlay.h"
#include "platform/ui/kit/ScrollView.h"
#include "sdk/device/facade/qxkry.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class FilePlayerView : public ui::ScrollView, public ui::LayoutOwner {
public:
    ~FilePlayerView() override;

    const std::string& layoutError() const { return m_layoutError; }

    // ---- Bring-up ----
    // Starts a bring-up pass on a thread of its own and returns at once; reconnect 1 drops and
    // reopens the auxiliary connection on the login path (the retry button does that).
    void startRequestFileVideoThread(int reconnect);
    void btnReplusDevAction() { startRequestFileVideoThread(1); }
    // Leaving: no more pictures or passes, the playback is stopped (the login and connections
    // stay open for other screens).
    void exitDeleteDevice();
    bool get_isRecord() const { return m_isRecord; }
    bool get_isCanChangeChn() const { return m_isCanChangeChn; }

    // ---- Status display (main thread) ----
    void showActivityAnimating();
    void hideActivityAnimating();
    void showStatusLabel(const std::string& text);
    void hideStatusLabel();
    void showReplusButton();
    void hideReplusButton();
    void showRECImage();
    void hideRECImage();
    // The result in m_status of that step: nothing while it is not negative, else its text and
    // the retry button.
    void show_loginToDevice_status();
    void show_connectSubToDevice_status();
    void show_requestFileVideoFromDevice_status();

    // ---- Controls ----
    // Play, pause, slow and fast change the speed the label over the picture shows: "1×", "½×",
    // "Paused", and for fast play (pictures as fast as they decode) "Fast", then the rate measured
    // over the last seconds once it has settled, such as "Fast 4×". The record button always stops a running recording, also
    // while the playback is paused or has ended. Where the device replays at normal speed only
    // (an ONVIF camera), slow and fast are greyed, and a press says why instead.
    virtual void btnPlayFileVideoAction();
    void btnPauseFileVideoAction();
    void btnSlowFileVideoAction();
    void btnFastFileVideoAction();
    void btnPhotoFileVideoAction();
    void btnRecordFileVideoAction();

    // ---- Rotation ----
    virtual void transformViewFrameToLandscape() = 0;
    virtual void returnViewFrameFromLandscape() = 0;
    // On a stage (a desktop window's area beside the phone screens) the view fills its host: by
    // default as in landscape.
    virtual void layoutOnStage() { transformViewFrameToLandscape(); }

    // ---- State, for the host screen and tests (main thread) ----
    int devID() const { return m_devID; }
    int status() const { return m_status; }
    bool isPlaying() const { return m_isplay_status; }
    bool isExit() const { return m_isExit; }
    int framesShown() const { return m_framesShown; }
    enum class Speed { Normal, Slow, Fast, Paused };
    Speed speed() const { return m_speed; }
    // Why slow and fast play are greyed for this device (the message key), or nothing.
    std::optional<std::string> speedUnavailableReason() const {
        return m_speedUnavailable.empty() ? std::nullopt : std::optional<std::string>(m_speedUnavailable);
    }
    // What the speed label shows ("" while it is hidden).
    std::string speedText() const;
    // Seconds of recording played per second of real time over the last seconds (0: not known).
    double measuredRate() const;
    std::string statusText() const;
    bool statusShown() const;
    bool retryShown() const;
    bool recMarkShown() const;
    // No facade call of the view is queued or running.
    bool isWorkIdle() const;
    // The overlay on screen (a result or the clip download), if any.
    ui::ProgressOverlay* hud() const { return m_hud.get(); }
    // The file the last snapshot, recording or clip was saved as ("" before any).
    const std::string& lastSaved() const { return m_lastSaved; }
    ui::ImageView* playImage() const { return m_playImage.get(); }
    const DevCart& devCart() const { return m_devCart; }

protected:
    explicit FilePlayerView(std::string layoutName);
    // Loads the layout resource (after the subclass registered its own outlets and actions).
    void loadLayout();

    // Set-up common to both players: listener, cart, device name, album setting.
    // sessions: the program's device-session service (required); facilities: the program's album
    // (a snapshot is also saved there when the setting says so) and its list of work for the end.
    void setUpPlayer(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events, const DevCart& cart, bool cloudList,
                     std::shared_ptr<base::DeviceSessions> sessions, base::Facilities facilities);

    // The file a pass requests (read on the main thread when the pass starts).
    virtual DirInfo fileForPass() const = 0;
    // A picture was shown; percent is its place in the file. Main thread.
    virtual void didShowFrame(double percent) = 0;
    // The pass's request succeeded (main thread, after the status was cleared).
    virtual void passDidStartFile() {}
    // More facade events the subclass wants (download progress, record lists).
    virtual void addHandlers(base::FacadeEvents::Handlers& handlers) { (void)handlers; }

    // Runs fn on the main queue later, if the view is still there.
    void onMain(std::function<void(FilePlayerView&)> fn);
    // Queues a facade call on the view's serial worker.
    void enqueue(std::function<void()> fn);
    // The result overlay: image and text 60 points above the centre, for one second.
    void showResult(const std::string& image, const std::string& key);
    // A file saved as `path`: the notice of where it went (`key`: "photoSavedIn", ...).
    void showSaved(const std::string& key, const std::string& path);
    void showAlert(const std::string& key);
    // Pictures that arrive before the next request answers are of the file being left: dropped.
    // So are those that still come just after it answers (see isPictureOfFileLeft).
    void dropFramesUntilAnswered() {
        ++m_requestsInFlight;
        m_leftFilePicturesToDrop = kLeftFilePictures;
        resetRate();
    }
    // Seeks inside the file that plays to `percent` of it (on the serial worker). Pictures of the
    // moment left can still be on their way to the screen until the device has taken the seek:
    // they are dropped until it answers, and after it those far from the moment asked for (see
    // expectPicturesAt).
    void seekInFile(const DirInfo& file, double percent);
    // The playback jumps to `percent` of the file that plays (a seek, or a file asked for at a
    // moment). A device may still send pictures it held back when it paused for the jump: until a
    // picture near that moment has come, pictures far from it are dropped, a second of them at
    // most (a device that can't place its pictures there is then taken as it is).
    void expectPicturesAt(double percent);
    // The playback jumped (a seek, another file): the measured rate starts again.
    void resetRate() { m_rate.reset(); }
    void setSpeed(Speed s);
    void showSpeed();
    void requestAnswered() {
        if (m_requestsInFlight > 0) --m_requestsInFlight;
    }
    // Ends a local recording of the playback (the file is closed) and says so.
    void finishRecording();
    // The playback stopped on a failed request: stopped state, the step's text and retry.
    void showRequestFailure(int code);

    qxkry* m_qxkry = nullptr;
    std::shared_ptr<base::DeviceSessions> m_sessions;
    base::Facilities m_facilities;
    std::shared_ptr<base::FacadeEvents> m_facadeEvents;
    std::shared_ptr<base::FacadeEvents::Subscription> m_events;
    DevCart m_devCart;
    bool m_isCloudList = false;
    std::string m_layoutName;
    std::string m_layoutError;

    // Shared with the pass thread and the workers.
    std::atomic<int> m_devID{0};
    std::atomic<int> m_status{1};
    std::atomic<bool> m_isplay_status{false};
    std::atomic<bool> m_isCanChangeChn{true};
    std::atomic<bool> m_isExit{false};
    std::atomic<bool> m_isSaveToAlbum{false};
    // Main thread only.
    bool m_isRecord = false;
    bool m_isStop = false;
    int m_framesShown = 0;
    int m_requestsInFlight = 0;
    int m_passesUnanswered = 0; // bring-up passes whose request has not answered yet
    int m_seeksInFlight = 0;
    // Where the last jump went (seconds into the file) and how many more pictures far from it are
    // dropped: none once a picture near it has come.
    double m_jumpTarget = 0;
    int m_farPicturesToDrop = 0;
    // How many more pictures outside the file asked for are dropped as the file left's: none once
    // a picture within it has come since the last request.
    static constexpr int kLeftFilePictures = 25; // a second of stream
    int m_leftFilePicturesToDrop = 0;
    std::shared_ptr<ui::ProgressOverlay> m_hud;
    std::string m_lastSaved;
    // The recordings folder before the running recording began (read and written on the serial
    // worker only).
    std::shared_ptr<std::set<std::string>> m_recordBefore = std::make_shared<std::set<std::string>>();

    // Outlets.
    std::shared_ptr<ui::View> m_rootView, m_playerView, m_controlView;
    std::shared_ptr<ui::ScrollView> m_svPlayerView;
    std::shared_ptr<ui::ImageView> m_playImage, m_recImage;
    std::shared_ptr<ui::ActivityIndicator> m_activity;
    std::shared_ptr<ui::Label> m_lbStatus, m_lbDevName, m_lbSpeed;
    std::shared_ptr<ui::Button> m_btnPlus, m_btnPause, m_btnPlay, m_btnSlow, m_btnFast, m_btnPhoto, m_btnRecord;

private:
    void runLoginRequestFileVideoThread(int reconnect, DirInfo file);
    // A picture at `percent` of the file shown now (the measured rate of fast play).
    void notePicture(double percent);
    bool isPictureOfFileLeft(double percent);
    bool isPictureOfMomentLeft(double percent);

    Speed m_speed = Speed::Normal;
    std::string m_speedUnavailable;
    playback::PlayRate m_rate; // of the pictures shown
    double m_rateShownAt = -1;
    void subscribe(int devID);
    // The status of a step's result (the status operations above, with the code passed along).
    void showStep(StatusStep step, int code, bool spinnerOffAlways);

    struct Serial;
    std::shared_ptr<Serial> m_work;
    // Passes started and not yet ended (a retry may start one while another runs).
    std::shared_ptr<std::atomic<int>> m_passes = std::make_shared<std::atomic<int>>(0);
};

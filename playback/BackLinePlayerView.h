// BackLinePlayerView: the timeline playback view. It plays the recorded files of one device
// channel for one day above a day timeline on which every file is a red bar. The timeline and a
// position label follow the playback; letting go of the timeline plays what its marker shows, to
// the second (another file when the strip rests on one; between files, the next file from its
// start, with a notice); the next file starts when one ends. While a local recording of the
// playback runs, a drag seeks nothing: the user is told to stop the recording first, and the
// strip goes back to the playback.
// It also saves the clip around the current moment into one local MP4 (the clip panel: offsets
// before and after, picked in the bottom sheet), with progress and cancel. "Clip saved" is said only
// for a file that libavformat reads pictures from; a clip that fails, stalls or is cancelled leaves
// no file, also when the program ends while it downloads.
//
// Laid out from the layout resource "BackLinePlayerView"; the host screen is BackLineViewController.
#pragma once

#include "playback/FilePlayerView.h"
#include "playback/MyDatePicker.h"
#include "playback/TTTimeLineView.h"
#include "platform/ui/kit/TextField.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class BackLinePlayerView : public FilePlayerView, public ui::TextFieldDelegate {
protected:
    BackLinePlayerView();

public:
    ~BackLinePlayerView() override;
    std::string className() const override { return "BackLinePlayerView"; }

    // A clip download whose progress stops moving for the view's stall limit ends as a failure:
    // kDownloadStallLimit unless set otherwise (any thread; a download under way goes by the new
    // limit from its next check).
    static constexpr std::chrono::milliseconds kDownloadStallLimit{30000};
    std::chrono::milliseconds downloadStallLimit() const { return std::chrono::milliseconds(m_stallLimitMs.load()); }
    void setDownloadStallLimit(std::chrono::milliseconds limit) { m_stallLimitMs = limit.count(); }
    // How long the program's end waits for a cancelled clip download to clean up after itself
    // before it removes the partial file itself.
    static constexpr std::chrono::milliseconds kExitClipWait{2500};

    // Set-up: listener, cart, the day's files (one red bar each) and the file to start with.
    // The pass is started by the host.
    void initBackPlayerView(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events, const DevCart& cart,
                            bool cloudList, const std::vector<DirInfo>& files, int fileIndex,
                            std::shared_ptr<base::DeviceSessions> sessions, base::Facilities facilities);

    // Where the clip download's overlay goes (the host's navigation view); this view when unset.
    std::function<ui::View*()> overlayHost;
    // Notification (optional): the view's "new search" button (the host opens the record search on top).
    std::function<void()> on_newSearch;

    // ---- Position (main thread) ----
    void setScrollValue(double percent);
    void timeLineWillScrollAction();
    void timeLineDidScrolledAction();
    // Play; after the playback stopped it asks for the current file again.
    void btnPlayFileVideoAction() override;

    // ---- Clip download ----
    void btnShowCutViewAction();
    void btnHideCutViewAction();
    bool textFieldShouldBeginEditing(ui::TextField& field) override;
    void btnMontageFileVideoAction();
    void btnCancelMontageFileVideoAction();
    void btnContinueFileVideoAction();

    void transformViewFrameToLandscape() override;
    void returnViewFrameFromLandscape() override;
    // On a stage: the picture fills the host above the timeline panel, which keeps its size,
    // centred under it.
    void layoutOnStage() override;

    // ---- State for tests (main thread) ----
    int fileIndex() const { return m_fileIndex; }
    bool isStopped() const { return m_isStop; }
    bool isScrolling() const { return m_isScrolling; }
    double percent() const { return m_percent; }
    std::string timeText() const { return m_timeLabel ? m_timeLabel->text() : std::string(); }
    int positionSeconds() const { return m_cHour * 3600 + m_cMin * 60 + m_cSec; }
    TTTimeLineView* timeLine() const { return m_timeLineView.get(); }
    MyDatePicker* datePicker() const { return m_myDatePicker.get(); }
    ui::View* cutView() const { return m_cutView.get(); }
    ui::TextField* startField() const { return m_tfStartTime.get(); }
    ui::TextField* endField() const { return m_tfEndTime.get(); }
    bool isDownloading() const { return m_downloading; }
    ui::ProgressOverlay* downloadOverlay() const { return m_downHud.get(); }
    // The window of the last clip asked for (local time), and how it ended.
    enum class ClipOutcome { None, Success, Failure, Cancelled, Stalled };
    ClipOutcome lastClipOutcome() const { return m_clipOutcome; }
    std::pair<time_t, time_t> lastClipWindow() const { return m_clipWindow; }
    std::string lastClipFile() const { return m_clipFile; }
    // The last short notice shown over the picture (a drag into a gap says what it did).
    const std::string& lastNotice() const { return m_notice; }

protected:
    DirInfo fileForPass() const override;
    void didShowFrame(double percent) override { setScrollValue(percent); }
    void passDidStartFile() override;
    void addHandlers(base::FacadeEvents::Handlers& handlers) override;

private:
    void advanceToNextFile();
    void showNotice(const std::string& text);
    // Takes the notice off the picture (a new drag makes what it said stale).
    void hideNotice();
    // Stops, asks for file i and (when at is set) seeks in it; the answer comes back on main.
    void requestFile(int index, std::optional<double> at, bool stopFirst);
    void clipWorker();
    void clipCompleted();
    // While a clip downloads, the program's end cancels it and makes sure its partial file goes.
    void registerClipExitTask();
    void unregisterClipExitTask();
    void endClipForExit();

    std::vector<DirInfo> m_fileInfoArray;
    int m_fileIndex = 0;
    bool m_isScrolling = false;
    bool m_seekRefused = false; // the drag began while recording: its end seeks nothing
    std::string m_notice;
    std::weak_ptr<ui::View> m_noticeToast; // the notice on screen, while it shows
    double m_percent = 0;
    int m_sHour = 0, m_sMin = 0, m_sSec = 0;
    int m_cYear = 0, m_cMonth = 0, m_cDay = 0, m_cHour = 0, m_cMin = 0, m_cSec = 0;

    // Clip download. The worker runs on the overlay's thread; the list and the progress arrive
    // on the main thread; the worker waits on m_clipCv for them.
    std::mutex m_clipMu;
    std::condition_variable m_clipCv;
    std::optional<std::vector<DirInfo>> m_downFileArray; // guarded by m_clipMu
    bool m_listArrived = false;                          // guarded by m_clipMu
    std::atomic<double> m_downPercent{0}; // guarded by m_clipMu with m_downPiece
    int m_downPiece = -1;                 // the piece m_downPercent belongs to; guarded by m_clipMu
    int m_announcedPiece = -1;            // main thread: the piece being downloaded
    std::atomic<double> m_curDownPercent{0};
    std::atomic<long long> m_stallLimitMs{kDownloadStallLimit.count()};
    std::atomic<bool> m_isCancelDown{false};
    bool m_downloading = false;
    bool m_waitingList = false;
    struct ClipRequest {
        int devID = 0, chn = 0;
        time_t start = 0, end = 0;
    } m_clip;
    // The recordings folder before the clip's recording began (set by the worker), and whether the
    // worker has settled the clip: its file kept or removed. Guarded by m_clipMu.
    std::optional<std::set<std::string>> m_clipBefore;
    bool m_clipSettled = false;
    std::condition_variable m_clipSettledCv;
    uint64_t m_clipExitTask = 0; // main thread; 0 when none is registered
    std::atomic<ClipOutcome> m_clipOutcome{ClipOutcome::None};
    std::pair<time_t, time_t> m_clipWindow{0, 0};
    std::string m_clipFile;
    ui::TextField* m_cutTextField = nullptr;
    std::shared_ptr<MyDatePicker> m_myDatePicker;
    std::shared_ptr<ui::ProgressOverlay> m_downHud;
    ui::Rect m_controlPortraitFrame;
    bool m_portraitKnown = false;

    std::shared_ptr<TTTimeLineView> m_timeLineView;
    std::shared_ptr<ui::Label> m_timeLabel;
    std::shared_ptr<ui::TextField> m_tfStartTime, m_tfEndTime;
    std::shared_ptr<ui::View> m_cutView;
};

/*
 * Plays back a device's recordings for one day on a timeline strip, seeks when the strip is
 * dragged, moves on from file to file, and downloads a clip around the current position into one
 * new recording. The constructor binds the layout's outlets and actions, and initBackPlayerView
 * wires the strip's and the date picker's callbacks through weak pointers. Facade calls are handed
 * to enqueue, and their answers come back to the main queue with dispatch_async. A clip download
 * shows a progress overlay that runs clipWorker, which waits on m_clipCv for the progress and file
 * lists that the handlers from addHandlers store under m_clipMu. clipCompleted runs after the
 * overlay hides, and a background-exit task cancels the worker and waits for it to settle.
 */
#include "playback/BackLinePlayerView.h"

#include "base/BackgroundExit.h"
#include "base/stores/MediaNames.h"
#include "base/stores/RecordingFiles.h"
#include "playback/FilePosition.h"
#include "platform/media/MovieProbe.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/Toast.h"

#include <ctime>
#include <filesystem>
#include <tuple>

namespace fs = std::filesystem;

// Outlets and actions are declared before loadLayout so the layout load can bind them, and the
// timeline's layout classes are registered before the layout is read.
BackLinePlayerView::BackLinePlayerView() : FilePlayerView("BackLinePlayerView") {
    outlet("timeLineView", &m_timeLineView);
    outlet("timeLabel", &m_timeLabel);
    outlet("tfStartTime", &m_tfStartTime);
    outlet("tfEndTime", &m_tfEndTime);
    outlet("cutView", &m_cutView);
    action("btnShowCutViewAction:", [this](ui::View&) { btnShowCutViewAction(); });
    action("btnHideCutViewAction:", [this](ui::View&) { btnHideCutViewAction(); });
    action("btnMontageFileVideoAction:", [this](ui::View&) { btnMontageFileVideoAction(); });
    action("btnContinueFileVideoAction:", [this](ui::View&) { btnContinueFileVideoAction(); });
    // Does nothing when no on_newSearch callback is set.
    action("pushPlayBackViewController:", [this](ui::View&) {
        if (on_newSearch) on_newSearch();
    });
    TTTimeLineView::registerLayoutClasses();
    loadLayout();
    // When any outlet is missing, a plain view of the right type is made for it, so later code can
    // use these members without null checks. The layout's own error, if it has one, is kept as the
    // reason.
    if (!m_timeLineView || !m_timeLabel || !m_tfStartTime || !m_tfEndTime || !m_cutView) {
        if (layoutError().empty()) m_layoutError = "BackLinePlayerView: views missing";
        if (!m_timeLineView) m_timeLineView = ui::make<TTTimeLineView>();
        if (!m_timeLabel) m_timeLabel = ui::make<ui::Label>();
        if (!m_tfStartTime) m_tfStartTime = ui::make<ui::TextField>();
        if (!m_tfEndTime) m_tfEndTime = ui::make<ui::TextField>();
        if (!m_cutView) m_cutView = ui::make<ui::View>();
    }
    // The cut panel starts hidden; btnShowCutViewAction shows it.
    m_cutView->setHidden(true);
}

// Clears the picker's callback and removes a pending exit task, so neither runs for this view
// after it is destroyed.
BackLinePlayerView::~BackLinePlayerView() {
    if (m_myDatePicker) m_myDatePicker->on_didReceivedData = nullptr;
    if (m_clipExitTask && m_facilities.backgroundExit) m_facilities.backgroundExit->removeTask(m_clipExitTask);
}

// Needs the view to be held by a shared pointer already, because it calls shared_from_this and
// weak_from_this.
void BackLinePlayerView::initBackPlayerView(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events,
                                            const DevCart& cart, bool cloudList, const std::vector<DirInfo>& files,
                                            int fileIndex, std::shared_ptr<base::DeviceSessions> sessions,
                                            base::Facilities facilities) {
    setUpPlayer(sdk, std::move(events), cart, cloudList, std::move(sessions), facilities);
    m_fileInfoArray = files;
    // The index is clamped into the list: 5 with three files gives 2, -1 gives 0, and an empty
    // list gives 0.
    m_fileIndex = files.empty() ? 0 : std::clamp(fileIndex, 0, int(files.size()) - 1);
    m_timeLabel->setText("");

    std::weak_ptr<ui::View> weak = weak_from_this();
    // The strip and the picker are owned by this view, so their callbacks hold it only weakly;
    // me() returns null once the view is gone.
    auto me = [weak] { return std::static_pointer_cast<BackLinePlayerView>(weak.lock()); };
    m_timeLineView->on_willBeginDragging = [me](TTTimeLineView&) {
        if (auto s = me()) s->timeLineWillScrollAction();
    };
    // Called when a drag ends: the chosen clock time is stored first, because
    // timeLineDidScrolledAction reads m_sHour, m_sMin and m_sSec.
    m_timeLineView->on_didRevicedDate = [me](TTTimeLineView&, int h, int m, int sec) {
        if (auto s = me()) {
            s->m_sHour = h;
            s->m_sMin = m;
            s->m_sSec = sec;
            s->timeLineDidScrolledAction();
        }
    };
    // While the strip moves, only the label follows; no seek happens until the drag ends.
    m_timeLineView->on_scrollingDate = [me](TTTimeLineView&, int h, int m, int sec) {
        if (auto s = me()) s->m_timeLabel->setText(filepos::clockText(h, m, sec));
    };
    // Each file paints its start-to-end span on the strip as hour, minute and second.
    for (const auto& f : m_fileInfoArray) {
        const DateTime s = f.startTime(), e = f.endTime();
        m_timeLineView->drawLayerWithStartHour(s.hour(), s.minute(), s.second(), e.hour(), e.minute(), e.second());
    }
    // The marker starts at the chosen file's start, and the m_c fields take that moment as the
    // clip's centre until playback reports a position.
    if (!m_fileInfoArray.empty()) {
        const DateTime s = m_fileInfoArray[size_t(m_fileIndex)].startTime();
        m_timeLineView->jumpToDateWithHour(s.hour(), s.minute(), s.second());
        m_cYear = s.year();
        m_cMonth = s.month();
        m_cDay = s.day();
        m_cHour = s.hour();
        m_cMin = s.minute();
        m_cSec = s.second();
    }

    auto self = std::static_pointer_cast<BackLinePlayerView>(shared_from_this());
    // Delegates are weak; they route taps on the two fields to textFieldShouldBeginEditing.
    m_tfStartTime->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
    m_tfEndTime->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
    m_myDatePicker = ui::make<MyDatePicker>();
    // The picker writes its text into whichever cut field was tapped last.
    m_myDatePicker->on_didReceivedData = [me](MyDatePicker&, const std::string& text, int) {
        if (auto s = me(); s && s->m_cutTextField) s->m_cutTextField->setText(text);
    };
    m_myDatePicker->showInView(*this);
    // After the picker is shown in this view, it is moved 46 points down.
    ui::Rect f = m_myDatePicker->frame();
    f.origin.y += 46;
    m_myDatePicker->setFrame(f);
}

DirInfo BackLinePlayerView::fileForPass() const {
    // With no files this returns a default DirInfo.
    if (m_fileInfoArray.empty()) return DirInfo{};
    return m_fileInfoArray[size_t(m_fileIndex)];
}

// Clearing the stop flag lets setScrollValue advance to the next file again when this one ends.
void BackLinePlayerView::passDidStartFile() { m_isStop = false; }

// The progress is tagged with m_announcedPiece, the piece clipWorker last announced; the worker
// reads m_downPercent only when that tag matches its current piece.
void BackLinePlayerView::addHandlers(base::FacadeEvents::Handlers& h) {
    std::weak_ptr<ui::View> weak = weak_from_this();
    h.onDownloadProgress = [weak](const base::DownloadProgress& p) {
        auto self = std::static_pointer_cast<BackLinePlayerView>(weak.lock());
        if (!self) return;
        {
            // Tagged with the piece the worker last announced on this queue: a value of the
            // piece before (its end repeats until it is stopped) is not taken for this one's.
            std::lock_guard<std::mutex> l(self->m_clipMu);
            self->m_downPercent = p.percent;
            self->m_downPiece = self->m_announcedPiece;
        }
        self->m_clipCv.notify_all();
    };
    h.onRecordList = [weak](const base::RecordList& list) {
        auto self = std::static_pointer_cast<BackLinePlayerView>(weak.lock());
        // A list that comes while no clip is waiting is ignored. An empty list still sets
        // m_listArrived, which ends the worker's wait early, but it leaves m_downFileArray unset,
        // so the worker reports a failure.
        if (!self || !self->m_waitingList) return;
        {
            std::lock_guard<std::mutex> l(self->m_clipMu);
            if (!list.files.empty()) self->m_downFileArray = list.files;
            self->m_listArrived = true;
        }
        self->m_clipCv.notify_all();
    };
}

// ---- Position ------------------------------------------------------------------------------------

void BackLinePlayerView::setScrollValue(double p) {
    // p is the position within the current file as a fraction; filepos::positionInFile turns it
    // into a calendar time.
    if (m_fileInfoArray.empty()) return;
    const DirInfo& file = m_fileInfoArray[size_t(m_fileIndex)];
    const auto c = filepos::positionInFile(file, p);
    m_cHour = c.hour;
    m_cMin = c.min;
    m_cSec = c.sec;
    // Stored as years since 2000: 2023 becomes 23, which btnMontageFileVideoAction turns back into
    // tm_year 123.
    m_cYear = c.year - 2000;
    m_cMonth = c.month;
    m_cDay = c.day;
    // During a drag the marker and the label are left alone so they do not fight the finger.
    if (!m_isScrolling) {
        // Past midnight a recording runs on beyond this day's strip: the marker rests at its end.
        if (c.dayOffset == 0) m_timeLineView->jumpToDateWithHour(c.hour, c.min, c.sec);
        else m_timeLineView->jumpToDateWithHour(24, 0, 0);
        m_timeLabel->setText(filepos::clockText(c.hour, c.min, c.sec));
    }
    m_percent = p;
    // The next file is asked for only while playing, with no request waiting for an answer, so one
    // end of file cannot start two requests.
    if (!m_isStop && m_requestsInFlight == 0 && filepos::reachesEnd(file, p)) advanceToNextFile();
}

// After the last file, playback stops and the view is marked stopped; btnPlayFileVideoAction then
// starts the file again from its beginning.
void BackLinePlayerView::advanceToNextFile() {
    if (size_t(m_fileIndex) + 1 >= m_fileInfoArray.size()) {
        qxkry* sdk = m_qxkry;
        const int devID = m_devID, chn = m_devCart.chnNum();
        enqueue([sdk, devID, chn] { sdk->playback_stopVideoFile_devID(devID, chn); });
        m_isplay_status = false;
        m_isStop = true;
        return;
    }
    requestFile(m_fileIndex + 1, std::nullopt, true);
}

// The index changes at once, but the file, the SDK pointer and the IDs are copied into the
// closure, so the queued work reads no members of the view.
void BackLinePlayerView::requestFile(int index, std::optional<double> at, bool stopFirst) {
    m_fileIndex = index;
    const DirInfo file = m_fileInfoArray[size_t(index)];
    qxkry* sdk = m_qxkry;
    const int devID = m_devID, chn = m_devCart.chnNum();
    // Paired with requestAnswered in the main-queue reply. That reply runs before the exit check,
    // so every request gets its answer even while the screen is leaving.
    dropFramesUntilAnswered();
    if (at) expectPicturesAt(*at);
    std::weak_ptr<ui::View> weak = weak_from_this();
    enqueue([sdk, devID, chn, file, at, stopFirst, weak] {
        if (stopFirst) sdk->playback_stopVideoFile_devID(devID, chn);
        // A result of 1 or more means success. With a position the file is also played from there;
        // without one it is only requested. On failure the channel is stopped.
        const int r = sdk->playback_requestVideoFile_devID(devID, chn, file);
        if (r >= 1 && at) sdk->playback_playVideoFile_devID(devID, chn, file, *at);
        if (r < 1) sdk->playback_stopVideoFile_devID(devID, chn);
        rt::dispatch_async(rt::mainQueue(), [weak, r] {
            auto self = std::static_pointer_cast<BackLinePlayerView>(weak.lock());
            if (!self) return;
            self->requestAnswered();
            if (self->m_isExit) return;
            if (r < 1) {
                self->showRequestFailure(r);
                return;
            }
            self->hideActivityAnimating();
            self->hideStatusLabel();
            self->hideReplusButton();
            self->m_isplay_status = true;
            self->m_isStop = false;
            // A file asked for anew plays at normal speed.
            self->setSpeed(Speed::Normal);
        });
    });
}

// Three cases: during recording the drag is allowed but its seek is refused; when the channel may
// change the drag is a seek; otherwise only an alert is shown.
void BackLinePlayerView::timeLineWillScrollAction() {
    if (m_isExit) return;
    hideNotice();
    if (m_isRecord) {
        // No seek while a recording runs (it would end it, or splice two moments into one file):
        // the strip follows the finger, and goes back to the playback when it is let go.
        showAlert("alertMsg39");
        m_isScrolling = true;
        m_seekRefused = true;
    } else if (m_isCanChangeChn) {
        m_isScrolling = true;
    } else {
        showAlert("alertMsg1");
    }
}

void BackLinePlayerView::timeLineDidScrolledAction() {
    // A playback that has ended asks the recorder for nothing more.
    if (m_isExit || m_fileInfoArray.empty()) return;
    // Seconds since midnight: 13:05:30 gives 47130.
    const int t = m_sHour * 3600 + m_sMin * 60 + m_sSec;
    // m_isRecord is checked again, because a recording may have started after the drag began.
    if (m_seekRefused || m_isRecord) {
        // Refused while recording: the playback and its recording go on; the strip and the label
        // show the playback again.
        m_seekRefused = false;
        m_isScrolling = false;
        setScrollValue(m_percent);
        return;
    }
    // seekTarget finds the file that holds t and the fraction within it; with no such file, the
    // gap cases below run.
    const auto target = filepos::seekTarget(m_fileInfoArray, t);
    if (target) {
        const auto c = filepos::positionInFile(m_fileInfoArray[size_t(target->index)], target->percent);
        m_cYear = c.year - 2000;
        m_cMonth = c.month;
        m_cDay = c.day;
        m_cHour = c.hour;
        m_cMin = c.min;
        m_cSec = c.sec;
        m_percent = target->percent;
        // A seek in place needs the same file, playing, with no request waiting; anything else
        // asks for the file again.
        if (target->index == m_fileIndex && !m_isStop && m_requestsInFlight == 0) {
            seekInFile(m_fileInfoArray[size_t(target->index)], target->percent);
            m_isplay_status = true;
            // The seek starts the file's pictures afresh, at normal speed.
            setSpeed(Speed::Normal);
        } else {
            // Another file, or the current one after the playback stopped: ask for it again.
            requestFile(target->index, target->percent, target->index != m_fileIndex || !m_isStop);
        }
        m_isStop = false;
    } else if (const auto next = filepos::nextFileAfter(m_fileInfoArray, t)) {
        // Nothing was recorded there: the next recording after the gap plays from its start.
        const DirInfo& file = m_fileInfoArray[size_t(*next)];
        const DateTime start = file.startTime();
        m_isScrolling = false;
        requestFile(*next, 0.0, true);
        m_isStop = false;
        setScrollValue(0); // the marker, the label and the clip's centre at that start at once
        showNotice(rt::StringTable::main().format(
            "playback_gapNext", {filepos::clockText(m_sHour, m_sMin, m_sSec),
                                 filepos::clockText(start.hour(), start.minute(), start.second())}));
    } else {
        // Nothing after it either: what played goes on (or stays ended), and the marker goes back.
        m_isScrolling = false;
        setScrollValue(m_percent);
        showNotice(rt::StringTable::main().format(
            m_isStop ? "playback_gapEnded" : "playback_gapKeep", {filepos::clockText(m_sHour, m_sMin, m_sSec)}));
    }
    // Clears the drag state after a seek has been chosen.
    m_isScrolling = false;
}

// Only one notice is shown at a time. It is placed over the picture when there is one, for 3
// seconds at the bottom, and is held weakly so it may remove itself.
void BackLinePlayerView::showNotice(const std::string& text) {
    hideNotice();
    m_notice = text;
    ui::View* over = m_playerView ? m_playerView.get() : this;
    m_noticeToast = ui::Toast::show(*over, text, 3.0, "bottom");
}

void BackLinePlayerView::hideNotice() {
    if (auto toast = m_noticeToast.lock()) toast->removeFromSuperview();
    m_noticeToast.reset();
}

void BackLinePlayerView::btnPlayFileVideoAction() {
    if (m_isExit) return;
    // at is 0 when the stored position had reached the end of the file, else the stored position.
    if (m_isStop && !m_fileInfoArray.empty() && m_requestsInFlight == 0) {
        // Stopped (the day's last recording ended, or a request failed): Play asks for the file
        // again, from its start when it had ended.
        const DirInfo& file = m_fileInfoArray[size_t(m_fileIndex)];
        const double at = filepos::reachesEnd(file, m_percent) ? 0.0 : m_percent;
        requestFile(m_fileIndex, at, false);
        m_isStop = false;
        return;
    }
    FilePlayerView::btnPlayFileVideoAction();
}

// ---- Clip download -------------------------------------------------------------------------------

void BackLinePlayerView::btnShowCutViewAction() { m_cutView->setHidden(false); }
void BackLinePlayerView::btnHideCutViewAction() { m_cutView->setHidden(true); }

// Always returns false, so no keyboard opens; the picker supplies the text instead. Tag 1 is the
// start field and tag 2 the end field; other tags only record the field.
bool BackLinePlayerView::textFieldShouldBeginEditing(ui::TextField& field) {
    m_cutTextField = &field;
    if (!m_myDatePicker) return false;
    if (field.tag() == 1) m_myDatePicker->setTitle(rt::localizedString("startDate"), MyDatePickerTypeClipStart);
    else if (field.tag() == 2) m_myDatePicker->setTitle(rt::localizedString("endDate"), MyDatePickerTypeClipEnd);
    return false;
}

// Wakes every wait of the worker, so a cancel is noticed within that wait rather than at its
// timeout.
void BackLinePlayerView::btnCancelMontageFileVideoAction() {
    m_isCancelDown = true;
    m_clipCv.notify_all();
}

// Refused while a clip is downloading, while leaving, while recording, or while the channel cannot
// change.
void BackLinePlayerView::btnMontageFileVideoAction() {
    if (m_downloading || m_isExit) return;
    if (m_isRecord) {
        showAlert("alertMsg39");
        return;
    }
    if (!m_isCanChangeChn) {
        showAlert("alertMsg1");
        return;
    }
    m_isCancelDown = false;
    {
        // These fields are shared with the worker and the event handlers, so they are reset under
        // the lock.
        std::lock_guard<std::mutex> l(m_clipMu);
        m_downFileArray.reset();
        m_listArrived = false;
        m_clipBefore.reset();
        m_clipSettled = false;
        m_downPiece = -1;
    }
    m_downPercent = 0;
    m_announcedPiece = -1;
    m_curDownPercent = 0;
    m_clipOutcome = ClipOutcome::None;
    m_clipFile.clear();

    // m_cYear counts from 2000 and tm_year from 1900, so 23 gives 123; tm_mon counts from 0;
    // tm_isdst -1 lets mktime decide daylight time.
    std::tm centre{};
    centre.tm_year = m_cYear + 100;
    centre.tm_mon = m_cMonth - 1;
    centre.tm_mday = m_cDay;
    centre.tm_hour = m_cHour;
    centre.tm_min = m_cMin;
    centre.tm_sec = m_cSec;
    centre.tm_isdst = -1;
    const time_t at = std::mktime(&centre);
    m_clip.devID = m_devID;
    m_clip.chn = m_devCart.chnNum();
    // The window is the centre plus each field's offset in seconds.
    m_clip.start = at + filepos::offsetSeconds(m_tfStartTime->text());
    m_clip.end = at + filepos::offsetSeconds(m_tfEndTime->text());
    m_clipWindow = {m_clip.start, m_clip.end};
    m_downloading = true;
    m_waitingList = true;

    qxkry* sdk = m_qxkry;
    const int devID = m_clip.devID, chn = m_clip.chn;
    // Playback is stopped before the search; the worker then waits a second for it to settle.
    enqueue([sdk, devID, chn] { sdk->playback_stopVideoFile_devID(devID, chn); });
    m_isplay_status = false;

    // The overlay goes over the host given by overlayHost, else over this view.
    ui::View* host = overlayHost ? overlayHost() : nullptr;
    if (!host) host = this;
    auto hud = ui::make<ui::ProgressOverlay>(*host);
    host->addSubview(hud);
    hud->setMode(ui::ProgressOverlay::Mode::Determinate);
    hud->setLabelText(rt::localizedString("cutDownload"));
    hud->setRemoveFromSuperviewOnHide(true);
    const ui::Size size = host->bounds().size;
    auto cancel = ui::make<ui::Button>(ui::Rect{0, 0, 35, 35});
    cancel->setImage(ui::Image::named("fav_close"));
    cancel->setAccessibilityLabel("btnCancelDownload");
    // The cancel button sits 50 points right of and above the host's centre: a 320 by 480 host
    // puts it at (210, 190).
    cancel->setCenter(ui::Point{size.width / 2 + 50, size.height / 2 - 50});
    std::weak_ptr<ui::View> weak = weak_from_this();
    cancel->addTarget(
        [weak](ui::Control&) {
            if (auto s = std::static_pointer_cast<BackLinePlayerView>(weak.lock())) s->btnCancelMontageFileVideoAction();
        },
        ui::kTouchUpInside);
    hud->addSubview(cancel);
    m_downHud = hud;
    // Registered so that a program exit during the download cancels it and removes its partial
    // file.
    registerClipExitTask();
    // The overlay keeps its completion until it has hidden, and this view keeps the overlay: the
    // completion holds the view only weakly, or a program that ends mid-download (no more hiding)
    // would leave the two holding each other.
    auto self = std::static_pointer_cast<BackLinePlayerView>(shared_from_this());
    // The worker holds the view strongly for as long as it runs.
    hud->showWhileExecuting([self] { self->clipWorker(); }, true, [weak] {
        if (auto s = std::static_pointer_cast<BackLinePlayerView>(weak.lock())) s->clipCompleted();
    });
}

// The clip request and the overlay are copied at the start. settle marks the worker finished for
// endClipForExit; post settles before it sets the outcome, and a cancelled clip shows no message.
void BackLinePlayerView::clipWorker() {
    qxkry* sdk = m_qxkry;
    const ClipRequest clip = m_clip;
    auto hud = m_downHud;
    auto settle = [this] {
        {
            std::lock_guard<std::mutex> l(m_clipMu);
            m_clipSettled = true;
        }
        m_clipSettledCv.notify_all();
    };
    auto post = [this, settle](ClipOutcome outcome) {
        settle();
        m_clipOutcome = outcome;
        if (outcome == ClipOutcome::Cancelled) return;
        const bool ok = outcome == ClipOutcome::Success;
        std::weak_ptr<ui::View> weak = weak_from_this();
        rt::dispatch_async(rt::mainQueue(), [weak, ok] {
            auto s = std::static_pointer_cast<BackLinePlayerView>(weak.lock());
            if (!s) return;
            // The clip's file was handed over before this (the same queue, in order).
            if (ok && !s->m_clipFile.empty()) s->showSaved("cutSavedIn", s->m_clipFile);
            else s->showResult(ok ? "check" : "error", ok ? "cutSuccess" : "cutFail");
        });
    };
    auto cancelled = [this] { return m_isCancelDown.load(); };
    {
        // Lets the stopped playback settle; a cancel ends the wait.
        std::unique_lock<std::mutex> l(m_clipMu);
        // The predicate makes wait_for return true only when a cancel came within the second.
        if (m_clipCv.wait_for(l, std::chrono::seconds(1), cancelled)) {
            l.unlock();
            return post(ClipOutcome::Cancelled);
        }
    }
    if (sdk->playback_searchDownloadVideoFile_devID(clip.devID, clip.chn, clip.start, clip.end) < 1)
        return post(ClipOutcome::Failure);
    std::vector<DirInfo> pieces;
    std::set<std::string> before;
    {
        std::unique_lock<std::mutex> l(m_clipMu);
        // Waits up to 5.1 seconds for the list. On a timeout m_downFileArray stays empty and the
        // clip fails. The folder snapshot is also kept in m_clipBefore so endClipForExit can find
        // the new file.
        m_clipCv.wait_for(l, std::chrono::milliseconds(5100), [&] { return m_listArrived || cancelled(); });
        const bool gone = cancelled(), none = !m_downFileArray;
        if (!gone && !none) {
            pieces = *m_downFileArray;
            // What the folder held before: the clip's recording is the file that appears.
            before = RecordingFiles::list();
            m_clipBefore = before;
        }
        l.unlock();
        if (gone) return post(ClipOutcome::Cancelled);
        if (none) return post(ClipOutcome::Failure); // no list, or no piece in it
    }

    // Every piece goes into one new recording; a clip that does not finish leaves no file.
    const bool recording = sdk->playback_startDownRecord_devID(clip.devID) == 1;
    const size_t n = pieces.size();
    ClipOutcome outcome = recording ? ClipOutcome::Success : ClipOutcome::Failure;
    std::weak_ptr<ui::View> weakView = weak_from_this();
    // Each piece is announced on the main queue before it is requested, so progress counts for a
    // piece only after the handlers tag values with its number.
    for (size_t j = 0; j < n && outcome == ClipOutcome::Success; ++j) {
        // The previous piece is stopped: no progress of it is made from here on, and what of it
        // still waits on the main queue comes before this announcement, so it keeps its tag.
        const int piece = int(j);
        rt::dispatch_async(rt::mainQueue(), [weakView, piece] {
            if (auto s = std::static_pointer_cast<BackLinePlayerView>(weakView.lock())) s->m_announcedPiece = piece;
        });
        sdk->playback_requestDownloadVideoFile_devID(clip.devID, clip.chn, pieces[j]);
        double last = -1;
        auto lastMove = std::chrono::steady_clock::now();
        for (;;) {
            double p = 0;
            {
                std::lock_guard<std::mutex> l(m_clipMu);
                if (m_downPiece == piece) p = m_downPercent;
            }
            // A piece is done at 1. A fraction that stays the same for downloadStallLimit ends the
            // clip as stalled.
            if (p >= 1) break;
            if (cancelled()) {
                outcome = ClipOutcome::Cancelled;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (p != last) {
                last = p;
                lastMove = now;
            } else if (now - lastMove >= downloadStallLimit()) {
                outcome = ClipOutcome::Stalled;
                break;
            }
            // Overall progress is (j + p) / n: the second of four pieces at half gives 0.375.
            m_curDownPercent = (double(j) + p) / double(n);
            if (hud) hud->setProgress(m_curDownPercent);
            std::unique_lock<std::mutex> l(m_clipMu);
            // Sleeps up to 100 ms, or less when a handler or a cancel notifies.
            m_clipCv.wait_for(l, std::chrono::milliseconds(100));
        }
        // Each piece is stopped, also after a cancel or a stall.
        sdk->playback_stopVideoFileDown_devID(clip.devID, clip.chn);
    }
    sdk->playback_stopDownRecord_devID(clip.devID);
    std::vector<std::string> written;
    for (const auto& f : RecordingFiles::list())
        if (!before.count(f)) written.push_back(f);
    // Saved means a file that a player opens: one new recording, with pictures libavformat reads.
    if (outcome == ClipOutcome::Success && (written.size() != 1 || !media::isReadableMovie(written.front())))
        outcome = ClipOutcome::Failure;
    std::string kept;
    {
        // Under the lock, so this removal and the one in endClipForExit do not run at once;
        // removal errors are ignored through ec.
        std::lock_guard<std::mutex> l(m_clipMu);
        // A cancel that came with the last piece (the program ending, say) still wins.
        if (outcome == ClipOutcome::Success && cancelled()) outcome = ClipOutcome::Cancelled;
        if (outcome == ClipOutcome::Success) {
            // Named after the device and the channel too.
            kept = RecordingFiles::named(written.front(), MediaNames::labelOf(sdk, clip.devID, clip.chn));
        } else {
            std::error_code ec;
            for (const auto& f : written) fs::remove(f, ec);
        }
    }
    if (outcome == ClipOutcome::Success) {
        m_curDownPercent = 1;
        if (hud) hud->setProgress(1);
    }
    // Posted before post's own message, so the file name is set on the main queue before the
    // message reads it.
    std::weak_ptr<ui::View> weak = weak_from_this();
    rt::dispatch_async(rt::mainQueue(), [weak, kept] {
        if (auto s = std::static_pointer_cast<BackLinePlayerView>(weak.lock())) s->m_clipFile = kept;
    });
    post(outcome);
}

// Runs after the overlay has hidden; playback resumes at m_percent unless the screen is leaving.
void BackLinePlayerView::clipCompleted() {
    unregisterClipExitTask();
    m_downloading = false;
    m_waitingList = false;
    m_downHud.reset();
    if (m_isExit) return;
    btnContinueFileVideoAction();
}

// Any earlier task is removed first, so at most one is registered; without the facility none is
// added.
void BackLinePlayerView::registerClipExitTask() {
    unregisterClipExitTask();
    if (!m_facilities.backgroundExit) return;
    std::weak_ptr<ui::View> weak = weak_from_this();
    m_clipExitTask = m_facilities.backgroundExit->addTask([weak] {
        if (auto s = std::static_pointer_cast<BackLinePlayerView>(weak.lock())) s->endClipForExit();
    });
}

void BackLinePlayerView::unregisterClipExitTask() {
    if (!m_clipExitTask) return;
    if (m_facilities.backgroundExit) m_facilities.backgroundExit->removeTask(m_clipExitTask);
    m_clipExitTask = 0;
}

void BackLinePlayerView::endClipForExit() {
    m_clipExitTask = 0; // a task runs once and is forgotten
    // The program ends: nothing more starts here, the playback stops as on leaving the screen.
    exitDeleteDevice();
    {
        std::lock_guard<std::mutex> l(m_clipMu);
        m_isCancelDown = true;
    }
    m_clipCv.notify_all();
    // The worker stops at its next look at the flag and removes its partial file itself; the
    // main queue keeps running meanwhile, as the worker's facade calls may post to it.
    auto settled = [this] {
        std::lock_guard<std::mutex> l(m_clipMu);
        return m_clipSettled;
    };
    // On the main thread the main run loop keeps running until the worker settles or kExitClipWait
    // passes; elsewhere the thread waits on m_clipSettledCv.
    if (rt::RunLoop::isMainThread()) {
        rt::RunLoop::main().runUntil(settled, kExitClipWait);
    } else {
        std::unique_lock<std::mutex> l(m_clipMu);
        m_clipSettledCv.wait_for(l, kExitClipWait, [this] { return m_clipSettled; });
    }
    std::lock_guard<std::mutex> l(m_clipMu);
    // Nothing is removed when the worker settled, since it cleaned up itself, or when it never got
    // as far as the folder snapshot.
    if (m_clipSettled || !m_clipBefore) return;
    // Still stuck in a facade call: the partial recording goes now (the recorder writes on into
    // the removed file until the facade is released).
    std::error_code ec;
    for (const auto& f : RecordingFiles::list())
        if (!m_clipBefore->count(f)) fs::remove(f, ec);
}

void BackLinePlayerView::btnContinueFileVideoAction() {
    // Asks again for the current file at the stored position, without stopping first.
    if (m_fileInfoArray.empty() || m_isExit) return;
    requestFile(m_fileIndex, m_percent, false);
}

// ---- Rotation ------------------------------------------------------------------------------------

void BackLinePlayerView::transformViewFrameToLandscape() {
    // The first layout records the portrait frame of the control panel;
    // returnViewFrameFromLandscape restores it later.
    if (!m_portraitKnown) {
        m_controlPortraitFrame = m_controlView->frame();
        m_portraitKnown = true;
    }
    ui::View* host = superview();
    // Without a superview a 480 by 320 size is used.
    const ui::Size s = host ? host->bounds().size : ui::Size{480, 320};
    setFrame(ui::Rect{0, 0, s.width, s.height});
    setContentSize(s);
    setContentOffset(ui::Point{0, 0});
    m_rootView->setFrame(ui::Rect{0, 0, s.width, s.height});
    m_playerView->setFrame(ui::Rect{0, 0, s.width, s.height});
    if (m_svPlayerView) m_svPlayerView->setFrame(ui::Rect{0, 0, s.width, s.height});
    m_playImage->setFrame(ui::Rect{0, 0, s.width, s.height});
    // The timeline panel floats over the bottom of the picture.
    ui::Rect c = m_controlPortraitFrame;
    c.origin.x = m_controlPortraitFrame.origin.x + 120;
    // The panel's top is moved so the label's bottom sits 2 points above the screen's edge: height
    // 320 with the label at y 40 and 20 high gives y 258.
    c.origin.y = s.height - m_timeLabel->frame().origin.y - m_timeLabel->frame().size.height - 2; // strip and time
    m_controlView->setFrame(c);
    m_activity->setCenter(ui::Point{s.width / 2, s.height / 2});
    m_lbStatus->setCenter(ui::Point{s.width / 2, s.height / 2 + 20});
    m_btnPlus->setCenter(ui::Point{s.width / 2, s.height / 2 - 30});
    if (m_lbSpeed) m_lbSpeed->setFrame(ui::Rect{s.width - 76, 8, 68, 18});
}

void BackLinePlayerView::layoutOnStage() {
    if (!m_portraitKnown) {
        m_controlPortraitFrame = m_controlView->frame();
        m_portraitKnown = true;
    }
    ui::View* host = superview();
    // The picture takes the height above the control panel: 1280 by 900 with a 300 by 150 panel
    // gives a picture 750 high and the panel at (490, 750).
    const ui::Size s = host ? host->bounds().size : ui::Size{1280, 900};
    const ui::Rect c = m_controlPortraitFrame;
    const double pictureHeight = std::max(0.0, s.height - c.height());
    setFrame(ui::Rect{0, 0, s.width, s.height});
    setContentSize(s);
    setContentOffset(ui::Point{0, 0});
    m_rootView->setFrame(ui::Rect{0, 0, s.width, s.height});
    m_playerView->setFrame(ui::Rect{0, 0, s.width, pictureHeight});
    if (m_svPlayerView) m_svPlayerView->setFrame(ui::Rect{0, 0, s.width, pictureHeight});
    m_playImage->setFrame(ui::Rect{0, 0, s.width, pictureHeight});
    m_controlView->setFrame(ui::Rect{(s.width - c.width()) / 2, pictureHeight, c.width(), c.height()});
    m_activity->setCenter(ui::Point{s.width / 2, pictureHeight / 2});
    m_lbStatus->setCenter(ui::Point{s.width / 2, pictureHeight / 2 + 20});
    m_btnPlus->setCenter(ui::Point{s.width / 2, pictureHeight / 2 - 30});
    if (m_lbSpeed) m_lbSpeed->setFrame(ui::Rect{s.width - 76, 8, 68, 18});
}

void BackLinePlayerView::returnViewFrameFromLandscape() {
    ui::View* host = superview();
    const ui::Size s = host ? host->bounds().size : ui::Size{320, 416};
    setFrame(ui::Rect{0, 0, s.width, s.height});
    // The content is at least 446 high, so a 320 by 416 host can scroll 30 points.
    const double contentHeight = std::max(s.height, 446.0);
    setContentSize(ui::Size{s.width, contentHeight});
    m_rootView->setFrame(ui::Rect{0, 0, s.width, contentHeight});
    // Fixed portrait frames for the picture, the activity indicator, the status label and the plus
    // button.
    m_playerView->setFrame(ui::Rect{2, 30, 316, 258});
    if (m_svPlayerView) m_svPlayerView->setFrame(ui::Rect{0, 0, 316, 258});
    m_playImage->setFrame(ui::Rect{0, 0, 316, 258});
    if (m_portraitKnown) m_controlView->setFrame(m_controlPortraitFrame);
    m_activity->setFrame(ui::Rect{148, 126, 20, 20});
    m_lbStatus->setFrame(ui::Rect{8, 149, 300, 20});
    m_btnPlus->setFrame(ui::Rect{133, 71, 50, 50});
    if (m_lbSpeed) m_lbSpeed->setFrame(ui::Rect{240, 8, 68, 18});
}

#include "playback/FilePlayerView.h"

#include "base/DeviceCatalogue.h"
#include "playback/FilePosition.h"
#include "base/SavedNotice.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "base/stores/MediaNames.h"
#include "base/stores/RecordingFiles.h"
#include "base/stores/StoreLocks.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/services/PhotoAlbum.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Real time in seconds: pictures come at the pace of the device, whatever clock the run loop reads.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// One facade call at a time, in order, on a global queue.
struct FilePlayerView::Serial : std::enable_shared_from_this<FilePlayerView::Serial> {
    std::mutex mu;
    std::deque<std::function<void()>> queue;
    bool running = false;

    void post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> l(mu);
            queue.push_back(std::move(fn));
            if (running) return;
            running = true;
        }
        auto self = shared_from_this();
        rt::dispatch_async(rt::globalQueue(), [self] { self->drain(); });
    }
    void drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> l(mu);
                if (queue.empty()) {
                    running = false;
                    return;
                }
                fn = std::move(queue.front());
                queue.pop_front();
            }
            fn();
        }
    }
    bool idle() {
        std::lock_guard<std::mutex> l(mu);
        return !running && queue.empty();
    }
};

FilePlayerView::FilePlayerView(std::string layoutName)
    : m_layoutName(std::move(layoutName)), m_work(std::make_shared<Serial>()) {
    outlet("rootView", &m_rootView);
    outlet("playerView", &m_playerView);
    outlet("svPlayerView", &m_svPlayerView);
    outlet("playImage", &m_playImage);
    outlet("activity", &m_activity);
    outlet("lbStatus", &m_lbStatus);
    outlet("btnPlus", &m_btnPlus);
    outlet("recImage", &m_recImage);
    outlet("lbDevName", &m_lbDevName);
    outlet("lbSpeed", &m_lbSpeed);
    outlet("controlView", &m_controlView);
    outlet("btnPause", &m_btnPause);
    outlet("btnPlay", &m_btnPlay);
    outlet("btnSlow", &m_btnSlow);
    outlet("btnFast", &m_btnFast);
    outlet("btnPhoto", &m_btnPhoto);
    outlet("btnRecord", &m_btnRecord);
    action("btnReplusDevAction:", [this](ui::View&) { btnReplusDevAction(); });
    action("btnPlayFileVideoAction:", [this](ui::View&) { btnPlayFileVideoAction(); });
    action("btnPauseFileVideoAction:", [this](ui::View&) { btnPauseFileVideoAction(); });
    action("btnSlowFileVideoAction:", [this](ui::View&) { btnSlowFileVideoAction(); });
    action("btnFastFileVideoAction:", [this](ui::View&) { btnFastFileVideoAction(); });
    action("btnPhotoFileVideoAction:", [this](ui::View&) { btnPhotoFileVideoAction(); });
    action("btnRecordFileVideoAction:", [this](ui::View&) { btnRecordFileVideoAction(); });
}

FilePlayerView::~FilePlayerView() {
    if (m_events) m_events->cancel();
}

void FilePlayerView::loadLayout() {
    auto loaded = ui::Layout::load(m_layoutName, this);
    m_layoutError = loaded.error;
    std::shared_ptr<ui::View> root = loaded.objects.empty() ? nullptr : loaded.objects.front();
    if (!root || !m_rootView || !m_playerView || !m_playImage || !m_activity || !m_lbStatus || !m_btnPlus ||
        !m_recImage || !m_lbDevName || !m_controlView) {
        if (m_layoutError.empty()) m_layoutError = m_layoutName + ": views missing";
        // A screen that still works, so a broken resource shows up in its test, not as a crash.
        root = ui::make<ui::View>(ui::Rect{0, 0, 320, 416});
        m_rootView = root;
        m_playerView = ui::make<ui::View>(ui::Rect{2, 30, 316, 258});
        m_playImage = ui::make<ui::ImageView>(ui::Rect{0, 0, 316, 258});
        m_activity = ui::make<ui::ActivityIndicator>();
        m_lbStatus = ui::make<ui::Label>();
        m_btnPlus = ui::make<ui::Button>();
        m_recImage = ui::make<ui::ImageView>();
        m_lbDevName = ui::make<ui::Label>();
        m_controlView = ui::make<ui::View>(ui::Rect{0, 290, 320, 126});
        root->addSubview(m_playerView);
        m_playerView->addSubview(m_playImage);
        root->addSubview(m_controlView);
    }
    if (!m_lbSpeed) {
        m_lbSpeed = ui::make<ui::Label>(ui::Rect{240, 8, 68, 18});
        m_lbSpeed->setTextAlignment(ui::TextAlignment::Center);
        m_lbSpeed->setTextColor(ui::Color::white());
        m_lbSpeed->setAccessibilityLabel("lbSpeed");
        m_playerView->addSubview(m_lbSpeed);
    }
    m_lbSpeed->setHidden(true);
    setFrame(ui::Rect{0, 0, root->frame().size.width, root->frame().size.height});
    addSubview(root);
    setBackgroundColor(root->backgroundColor());
    m_recImage->setHidden(true);
    m_btnPlus->setHidden(true);
    m_activity->setHidden(true);
    m_lbStatus->setHidden(true);
}

void FilePlayerView::setUpPlayer(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events, const DevCart& cart,
                                 bool cloudList, std::shared_ptr<base::DeviceSessions> sessions,
                                 base::Facilities facilities) {
    m_qxkry = sdk;
    m_sessions = std::move(sessions);
    m_facilities = facilities;
    m_facadeEvents = std::move(events);
    m_devCart = cart.copy();
    m_isCloudList = cloudList;
    if (m_devCart.devInfo()) m_lbDevName->setText(m_devCart.devInfo()->devname());
    // An ONVIF camera's replay runs at normal speed only: slow and fast greyed (a press says why).
    m_speedUnavailable = m_devCart.devInfo() ? kry::descriptorOf(*m_devCart.devInfo()).normalSpeedOnlyKey : "";
    for (auto* b : {&m_btnSlow, &m_btnFast})
        if (*b) (*b)->setAlpha(m_speedUnavailable.empty() ? 1.0 : 0.4);
    // The album setting is read once, off the main thread.
    auto flag = std::shared_ptr<FilePlayerView>(std::static_pointer_cast<FilePlayerView>(shared_from_this()));
    // Read through a catalogue of the view's own over the program's store files.
    rt::dispatch_async(rt::globalQueue(), [flag, catalogue = base::DeviceCatalogue::make()] {
        flag->m_isSaveToAlbum = catalogue->settings().saveAlbum != 0;
    });
}

void FilePlayerView::onMain(std::function<void(FilePlayerView&)> fn) {
    std::weak_ptr<ui::View> weak = weak_from_this();
    rt::dispatch_async(rt::mainQueue(), [weak, fn = std::move(fn)] {
        if (auto self = std::static_pointer_cast<FilePlayerView>(weak.lock())) fn(*self);
    });
}

void FilePlayerView::enqueue(std::function<void()> fn) { m_work->post(std::move(fn)); }

bool FilePlayerView::isWorkIdle() const { return m_work->idle() && m_passes->load() == 0; }

// ---- Status display ------------------------------------------------------------------------------

void FilePlayerView::showActivityAnimating() {
    m_activity->setHidden(false);
    m_activity->startAnimating();
}
void FilePlayerView::hideActivityAnimating() {
    m_activity->stopAnimating();
    m_activity->setHidden(true);
}
void FilePlayerView::showStatusLabel(const std::string& text) {
    m_lbStatus->setHidden(false);
    m_lbStatus->setText(text);
}
void FilePlayerView::hideStatusLabel() {
    m_lbStatus->setHidden(true);
    m_lbStatus->setText("");
}
void FilePlayerView::showReplusButton() { m_btnPlus->setHidden(false); }
void FilePlayerView::hideReplusButton() { m_btnPlus->setHidden(true); }
void FilePlayerView::showRECImage() { m_recImage->setHidden(false); }
void FilePlayerView::hideRECImage() { m_recImage->setHidden(true); }

std::string FilePlayerView::statusText() const { return m_lbStatus->isHidden() ? std::string() : m_lbStatus->text(); }
bool FilePlayerView::statusShown() const { return !m_lbStatus->isHidden(); }
bool FilePlayerView::retryShown() const { return !m_btnPlus->isHidden(); }
bool FilePlayerView::recMarkShown() const { return !m_recImage->isHidden(); }

void FilePlayerView::showStep(StatusStep step, int code, bool spinnerOffAlways) {
    if (spinnerOffAlways) hideActivityAnimating();
    if (code >= 0) return;
    hideActivityAnimating();
    if (auto key = StatusKeyTable::singleKey(step, code)) showStatusLabel(rt::localizedString(*key));
    showReplusButton();
}

void FilePlayerView::show_loginToDevice_status() { showStep(StatusStep::Login, m_status, false); }
void FilePlayerView::show_connectSubToDevice_status() { showStep(StatusStep::SubConnect, m_status, false); }
void FilePlayerView::show_requestFileVideoFromDevice_status() { showStep(StatusStep::Request, m_status, true); }

// ---- Bring-up ------------------------------------------------------------------------------------

void FilePlayerView::subscribe(int devID) {
    if (!m_facadeEvents || m_isExit) return;
    base::Interest interest;
    interest.device(devID);
    if (m_events && m_events->active()) {
        m_events->setInterest(interest);
        return;
    }
    base::FacadeEvents::Handlers h;
    std::weak_ptr<ui::View> weak = weak_from_this();
    h.onPlaybackPicture = [weak](const base::PlaybackPicture& p) {
        auto self = std::static_pointer_cast<FilePlayerView>(weak.lock());
        if (!self || self->m_isExit || p.devID != self->m_devID) return;
        if (self->m_requestsInFlight > 0 || self->m_passesUnanswered > 0) return; // the file being left
        if (self->m_seeksInFlight > 0) return; // the moment being left
        if (self->isPictureOfFileLeft(p.percent)) return;
        if (self->isPictureOfMomentLeft(p.percent)) return;
        self->m_playImage->setImage(p.picture);
        ++self->m_framesShown;
        self->notePicture(p.percent);
        self->didShowFrame(p.percent);
    };
    addHandlers(h);
    m_events = m_facadeEvents->subscribe(interest, std::move(h));
}

// A picture of the file left can still come after the new file's request has answered: one
// decoded just as the request went out, or one the recorder had already sent when it was asked for
// another file. Its moment lies outside the file asked for, at or past its end when the file left
// was a later one, so it would move the marker there and count as the file's end. Until a picture
// within the file has come, such pictures are dropped; after a second of them the stream is taken
// as it is (a file that really runs on to its listed end or past it, asked for at its very end).
bool FilePlayerView::isPictureOfFileLeft(double percent) {
    if (m_leftFilePicturesToDrop == 0) return false;
    if (!(percent >= 1.0)) {
        m_leftFilePicturesToDrop = 0;
        return false;
    }
    --m_leftFilePicturesToDrop;
    return true;
}

void FilePlayerView::seekInFile(const DirInfo& file, double percent) {
    qxkry* sdk = m_qxkry;
    const int devID = m_devID, chn = m_devCart.chnNum();
    ++m_seeksInFlight;
    expectPicturesAt(percent);
    std::weak_ptr<ui::View> weak = weak_from_this();
    enqueue([sdk, devID, chn, file, percent, weak] {
        if (sdk) sdk->playback_playVideoFile_devID(devID, chn, file, percent);
        rt::dispatch_async(rt::mainQueue(), [weak] {
            auto self = std::static_pointer_cast<FilePlayerView>(weak.lock());
            if (self && self->m_seeksInFlight > 0) --self->m_seeksInFlight;
        });
    });
}

void FilePlayerView::expectPicturesAt(double percent) {
    resetRate();
    m_jumpTarget = (std::isfinite(percent) ? std::clamp(percent, 0.0, 1.0) : 0.0) * filepos::fileLength(fileForPass());
    m_farPicturesToDrop = kLeftFilePictures;
}

// Near the moment asked for: from two seconds before it (frames are stamped to the second, and a
// device may start at the key frame before it) to ten after it (the key frame after it).
bool FilePlayerView::isPictureOfMomentLeft(double percent) {
    if (m_farPicturesToDrop == 0) return false;
    const double at = (std::isfinite(percent) ? percent : 0.0) * filepos::fileLength(fileForPass());
    if (at >= m_jumpTarget - 2.0 && at <= m_jumpTarget + 10.0) {
        m_farPicturesToDrop = 0;
        return false;
    }
    --m_farPicturesToDrop;
    return true;
}

void FilePlayerView::startRequestFileVideoThread(int reconnect) {
    if (m_isExit) return;
    // Until this pass's request has answered, the device's playback pictures are of what played
    // before on it (another screen's file, or this one's before a reconnect), and for a while after
    // it those its new file's decoder places at or past that file's end (see isPictureOfFileLeft).
    ++m_passesUnanswered;
    m_leftFilePicturesToDrop = kLeftFilePictures;
    resetRate();
    if (m_status == -100) {
        hideActivityAnimating();
        showStatusLabel(rt::localizedString("playback_devUnknown"));
    } else {
        showActivityAnimating();
        showStatusLabel(rt::localizedString("connecting"));
    }
    hideReplusButton();
    m_isCanChangeChn = false;
    const DirInfo file = fileForPass();
    auto self = std::static_pointer_cast<FilePlayerView>(shared_from_this());
    auto passes = m_passes;
    ++*passes;
    rt::detachThread([self, reconnect, file, passes] {
        self->runLoginRequestFileVideoThread(reconnect, file);
        --*passes;
    });
}

void FilePlayerView::runLoginRequestFileVideoThread(int reconnect, DirInfo file) {
    qxkry* sdk = m_qxkry;
    m_isCanChangeChn = false;
    m_status = 1;
    const auto device = m_devCart.devInfo();
    const int chn = m_devCart.chnNum();
    const int devID = device && sdk ? sdk->devmanager_get_devID_fromDeviceInfo(*device) : -100;
    m_devID = devID;
    if (devID > 0) onMain([devID](FilePlayerView& v) { v.subscribe(devID); });

    if (devID <= 0) {
        m_status = devID;
    } else {
        // Logged in (or found logged in), the auxiliary connection that carries the file open,
        // the live channels pre-connected.
        struct PassWork {
            std::shared_ptr<std::atomic<int>> passes;
            explicit PassWork(std::shared_ptr<std::atomic<int>> p) : passes(std::move(p)) { ++*passes; }
            ~PassWork() { --*passes; }
        };
        base::DeviceSessions::Request req;
        req.devID = devID;
        req.list = m_isCloudList ? base::DeviceListKind::Cloud : base::DeviceListKind::Local;
        req.retry = reconnect != 0;
        req.auxiliaryRequired = true;
        req.leaving = [this] { return m_isExit.load(); };
        req.onStep = [this](base::SessionStep step, int code) {
            m_status = code;
            onMain([step, code](FilePlayerView& v) { v.showStep(statusStepOf(step), code, false); });
        };
        // Counted as running work, so the facade outlives the pre-connects.
        req.hold = std::make_shared<PassWork>(m_passes);
        m_status = m_sessions->bringUp(req).code;
    }

    if (m_status > 0 && !m_isExit) {
        const int r = sdk->playback_requestVideoFile_devID(devID, chn, file);
        m_status = r;
        if (r < 1) {
            sdk->playback_stopVideoFile_devID(devID, chn);
            onMain([r](FilePlayerView& v) {
                v.m_isStop = true;
                v.m_isplay_status = false;
                v.showRequestFailure(r);
            });
        } else if (m_isExit) {
            // The screen left while the file was being asked for.
            sdk->playback_stopVideoFile_devID(devID, chn);
        } else {
            m_isplay_status = true;
            onMain([](FilePlayerView& v) {
                v.hideActivityAnimating();
                v.hideReplusButton();
                v.hideStatusLabel();
                v.m_isStop = false;
                v.showSpeed();
                v.passDidStartFile();
            });
        }
    } else if (m_status == -100) {
        // Not yet made by the device list's refresh: say so, and let a retry look again.
        onMain([](FilePlayerView& v) {
            v.hideActivityAnimating();
            v.showStatusLabel(rt::localizedString("playback_devUnknown"));
            v.showReplusButton();
        });
    }
    onMain([](FilePlayerView& v) {
        if (v.m_passesUnanswered > 0) --v.m_passesUnanswered;
    });
    m_isCanChangeChn = true;
}

void FilePlayerView::showRequestFailure(int code) {
    m_isplay_status = false;
    m_isStop = true;
    hideActivityAnimating();
    if (auto key = StatusKeyTable::singleKey(StatusStep::Request, code)) showStatusLabel(rt::localizedString(*key));
    else showStatusLabel(rt::localizedString("playFail"));
    showReplusButton();
}

void FilePlayerView::exitDeleteDevice() {
    if (m_isExit.exchange(true)) return;
    if (m_events) m_events->cancel();
    m_events.reset();
    qxkry* sdk = m_qxkry;
    const int devID = m_devID;
    const int chn = m_devCart.chnNum();
    if (sdk && devID > 0) enqueue([sdk, devID, chn] { sdk->playback_stopVideoFile_devID(devID, chn); });
}

// ---- Controls ------------------------------------------------------------------------------------

void FilePlayerView::btnPlayFileVideoAction() {
    if (m_isExit) return;
    qxkry* sdk = m_qxkry;
    const int devID = m_devID;
    if (sdk) enqueue([sdk, devID] { sdk->playback_continueVideoFile_devID(devID); });
    m_isplay_status = true;
    setSpeed(Speed::Normal);
}

void FilePlayerView::btnPauseFileVideoAction() {
    if (m_isExit) return;
    qxkry* sdk = m_qxkry;
    const int devID = m_devID;
    if (sdk) enqueue([sdk, devID] { sdk->playback_pauseVideoFile_devID(devID); });
    m_isplay_status = false;
    setSpeed(Speed::Paused);
}

void FilePlayerView::btnSlowFileVideoAction() {
    if (m_isExit) return;
    if (!m_speedUnavailable.empty()) {
        showAlert(m_speedUnavailable);
        return;
    }
    qxkry* sdk = m_qxkry;
    const int devID = m_devID;
    if (sdk) enqueue([sdk, devID] { sdk->playback_slowPlayVideoFile_devID(devID); });
    setSpeed(Speed::Slow);
}

void FilePlayerView::btnFastFileVideoAction() {
    if (m_isExit) return;
    if (!m_speedUnavailable.empty()) {
        showAlert(m_speedUnavailable);
        return;
    }
    qxkry* sdk = m_qxkry;
    const int devID = m_devID;
    if (sdk) enqueue([sdk, devID] { sdk->playback_quickPlayVideoFile_devID(devID); });
    setSpeed(Speed::Fast);
}

// ---- Speed ---------------------------------------------------------------------------------------

void FilePlayerView::setSpeed(Speed s) {
    m_speed = s;
    resetRate();
    showSpeed();
}

std::string FilePlayerView::speedText() const {
    return m_lbSpeed && !m_lbSpeed->isHidden() ? m_lbSpeed->text() : std::string();
}

double FilePlayerView::measuredRate() const { return m_rate.measured(); }

void FilePlayerView::showSpeed() {
    if (!m_lbSpeed) return;
    std::string text;
    switch (m_speed) {
    case Speed::Normal: text = rt::localizedString("playback_speedNormal"); break;
    case Speed::Slow: text = rt::localizedString("playback_speedSlow"); break;
    case Speed::Paused: text = rt::localizedString("playback_speedPaused"); break;
    case Speed::Fast: {
        const double rate = m_rate.shown();
        if (rate >= 1.5)
            text = rt::StringTable::main().format("playback_speedFastRate", {std::to_string(int(std::lround(rate)))});
        else
            text = rt::localizedString("playback_speedFast");
        break;
    }
    }
    m_lbSpeed->setText(text);
    m_lbSpeed->setHidden(false);
}

void FilePlayerView::notePicture(double percent) {
    if (!std::isfinite(percent)) return;
    const double now = wallSeconds();
    // A jump back (the next file, a seek the view did not announce) starts the measure again.
    m_rate.add(now, percent * filepos::fileLength(fileForPass()));
    // Fast play's label follows the rate twice a second.
    if (m_speed == Speed::Fast && (m_rateShownAt < 0 || now - m_rateShownAt >= 0.5)) {
        m_rateShownAt = now;
        showSpeed();
    }
}

void FilePlayerView::btnPhotoFileVideoAction() {
    if (m_isExit) return;
    const rt::Image picture = m_playImage->image().pixels();
    if (!m_isplay_status && (m_speed == Speed::Paused || m_isStop)) {
        // Paused or ended: Play brings the pictures a snapshot is taken of, as for Rec.
        showResult("error", "playback_photoPlayFirst");
        return;
    }
    if (!m_isplay_status || picture.empty()) {
        showResult("error", "photoFail");
        return;
    }
    svc::PhotoAlbum* album = m_isSaveToAlbum ? m_facilities.album : nullptr;
    // Said once the snapshot is written, as the store answers.
    std::weak_ptr<ui::View> weak = weak_from_this();
    qxkry* sdk = m_qxkry;
    const int devID = m_devID;
    rt::dispatch_async(rt::globalQueue(), [picture, album, weak, sdk, devID] {
        const auto path = PhotoManager::writeImage(picture, MediaNames::labelOf(sdk, devID, 0));
        const bool saved = path.has_value();
        // The album is the snapshots folder itself unless the user chose another for them.
        if (saved && album && album->folder() != PhotoManager::getFilePathName()) album->saveImageAsync(picture);
        rt::dispatch_async(rt::mainQueue(), [weak, path] {
            auto self = std::static_pointer_cast<FilePlayerView>(weak.lock());
            if (!self || self->m_isExit) return;
            if (path) self->showSaved("photoSavedIn", *path);
            else self->showResult("error", "photoFail");
        });
    });
}

void FilePlayerView::btnRecordFileVideoAction() {
    if (m_isExit) return;
    // A running recording always stops, whatever the playback does meanwhile.
    if (m_isRecord) {
        finishRecording();
        return;
    }
    if (!m_isplay_status) {
        // Paused, ended or stopped on a failure: Play starts what can then be recorded.
        showResult("error", m_speed == Speed::Paused || m_isStop ? "playback_recordPlayFirst" : "videoFail");
        return;
    }
    qxkry* sdk = m_qxkry;
    const int devID = m_devID;
    m_isRecord = true;
    showRECImage();
    if (m_btnRecord) m_btnRecord->setSelected(true);
    std::weak_ptr<ui::View> weak = weak_from_this();
    auto before = m_recordBefore;
    enqueue([sdk, devID, weak, before] {
        *before = RecordingFiles::list(); // the recording's file is the one that appears
        const int r = sdk ? sdk->playback_startRecord_devID(devID) : -1;
        if (r >= 1) return;
        // Nothing is being written: don't pretend otherwise.
        rt::dispatch_async(rt::mainQueue(), [weak] {
            auto self = std::static_pointer_cast<FilePlayerView>(weak.lock());
            if (!self || !self->m_isRecord) return;
            self->m_isRecord = false;
            self->hideRECImage();
            if (self->m_btnRecord) self->m_btnRecord->setSelected(false);
            self->showResult("error", "videoFail");
        });
    });
}

void FilePlayerView::finishRecording() {
    if (!m_isRecord) return;
    qxkry* sdk = m_qxkry;
    const int devID = m_devID;
    m_isRecord = false;
    hideRECImage();
    if (m_btnRecord) m_btnRecord->setSelected(false);
    // Said once the stop has finished the file, so that it plays when the user opens it.
    std::weak_ptr<ui::View> weak = weak_from_this();
    auto before = m_recordBefore;
    enqueue([sdk, devID, weak, before] {
        if (sdk) sdk->playback_stopRecord_devID(devID);
        // Stopped before its first key frame came: the file holds no picture and goes. A kept file
        // is named after the device too.
        const auto finished = RecordingFiles::finish(*before, MediaNames::labelOf(sdk, devID, 0));
        const bool empty = finished.removedEmpty > 0 && finished.kept.empty();
        const std::string path = finished.kept.empty() ? std::string() : finished.kept.front();
        rt::dispatch_async(rt::mainQueue(), [weak, empty, path] {
            auto self = std::static_pointer_cast<FilePlayerView>(weak.lock());
            if (!self) return;
            if (empty) self->showResult("error", "videoEmpty");
            else if (!path.empty()) self->showSaved("videoSavedIn", path);
            else self->showResult("check", "videoSucc");
        });
    });
}

// ---- Overlays ------------------------------------------------------------------------------------

void FilePlayerView::showResult(const std::string& image, const std::string& key) {
    if (m_hud) m_hud->removeFromSuperview();
    auto hud = ui::make<ui::ProgressOverlay>(*this);
    addSubview(hud);
    auto icon = ui::make<ui::ImageView>(ui::Rect{0, 0, 37, 37});
    icon->setImage(ui::Image::named(image));
    hud->setCustomView(icon);
    hud->setMode(ui::ProgressOverlay::Mode::CustomView);
    hud->setLabelText(rt::localizedString(key));
    hud->setYOffset(-60);
    hud->setRemoveFromSuperviewOnHide(true);
    std::weak_ptr<ui::View> weak = weak_from_this();
    hud->on_hidden = [weak](ui::ProgressOverlay& o) {
        auto self = std::static_pointer_cast<FilePlayerView>(weak.lock());
        if (self && self->m_hud.get() == &o) self->m_hud.reset();
    };
    hud->show(true);
    hud->hide(true, 1.0);
    m_hud = hud;
}

void FilePlayerView::showSaved(const std::string& key, const std::string& path) {
    // The success goes into the notice of where it went; an overlay still on the picture goes.
    if (m_hud) m_hud->removeFromSuperview();
    m_hud.reset();
    m_lastSaved = path;
    base::noticeSaved(key, path);
}

void FilePlayerView::showAlert(const std::string& key) {
    ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString(key), rt::localizedString("alertOK"))
        ->show();
}

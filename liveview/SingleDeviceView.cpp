/*
 * Shared set-up and connect steps of the single-device mosaic views. bindDevice keeps the device
 * record and the services set earlier by setServices, sets up zooming and subscribes to picture
 * events. startConnect shows the spinner and hands the subclass's connectSequence to a global
 * queue. The worker-side steps, bringUp and requestMosaicPage, write m_status on that thread and
 * post every label change back through onMain. beginExit sets m_isExit, which the worker steps and
 * the picture handler check, so a sequence still running when the screen leaves ends early.
 */
#include "liveview/SingleDeviceView.h"

#include "liveview/ViewQueues.h"

#include <chrono>
#include <thread>

namespace live {

namespace {

// How long the sequence waits for the main thread to narrow the event adapter to its device.
constexpr int kInterestWaitMs = 5000;

} // namespace

SingleDeviceView::SingleDeviceView() {
    outlet("scrollView", &scrollView);
    outlet("activity", &activity);
    outlet("btnPlus", &btnPlus);
}

// Drops the event subscription in the body, so it goes before any other member is destroyed.
SingleDeviceView::~SingleDeviceView() { m_events.reset(); }

void SingleDeviceView::onGlobal(std::function<void()> block) { runOnGlobal(self(), std::move(block)); }

void SingleDeviceView::onMain(std::function<void()> block) { runOnMain(self(), std::move(block)); }

void SingleDeviceView::bindDevice(const DeviceInfo& info, bool isCloudList, ui::Label* nameLabel,
                                  base::FacadeEvents::Handlers handlers) {
    m_devInfo = info;
    m_isCloudList = isCloudList;
    m_devChNum = kry::intValue(info.nChnNum());
    // Reads the Services given by setServices, so that call has to come before this one.
    const auto& services = m_services;
    m_qxkry = services.sdk;
    m_sessions = services.sessions;
    if (nameLabel) nameLabel->setText(info.devname());
    if (btnPlus) btnPlus->setHidden(true);
    if (scrollView) {
        scrollView->setMinimumZoomScale(1);
        scrollView->setMaximumZoomScale(4);
        scrollView->setDelegate(zoomDelegate());
    }
    if (services.events) {
        // The handler holds only a weak reference, so the subscription never keeps the view alive.
        std::weak_ptr<SingleDeviceView> weak = self();
        handlers.onPlaybackPicture = [weak](const base::PlaybackPicture& p) {
            auto s = weak.lock();
            // The devID test is needed because the subscription starts with an empty Interest;
            // bringUp narrows it to the device only later.
            if (!s || s->m_isExit || p.devID != s->m_devID) return;
            auto picture = s->pictureView();
            if (!picture) return;
            picture->setImage(p.picture);
            ++s->m_pictures;
        };
        // Subscribes to everything for now; bringUp calls setInterest once the facade's devID is
        // known.
        m_events = services.events->subscribe(base::Interest{}, std::move(handlers));
    }
}

// ---------------------------------------------------------------------------------------------
// Status display

LinkStatusDisplay SingleDeviceView::statusDisplay() const { return {activity.get(), statusLabel(), btnPlus.get()}; }

void SingleDeviceView::showBusy() { statusDisplay().busy(); }

void SingleDeviceView::showPlaying() { statusDisplay().playing(); }

void SingleDeviceView::showStatus(StatusStep step, int code) {
    // The last alert key changes only when failed() answers a key.
    if (auto key = statusDisplay().failed(step, code)) m_lastAlertKey = *key;
}

// ---------------------------------------------------------------------------------------------
// Connecting

void SingleDeviceView::startConnect(bool reconnect) {
    showBusy();
    m_isCanChangeChn = false;
    m_status = 1;
    // The block captures a raw this; onGlobal passes self() along so the view outlives the block.
    onGlobal([this, reconnect] { connectSequence(reconnect); });
}

int SingleDeviceView::bringUp(bool reconnect) {
    const int d = m_qxkry->devmanager_get_devID_fromDeviceInfo(m_devInfo);
    m_devID = d;
    m_interestSet = false;
    // setInterest runs on the main queue while this worker polls m_interestSet every 10 ms. At
    // most 500 polls (5000 / 10) are made, and the poll ends early on exit.
    onMain([this, d] {
        // A devID of 0 or below leaves the interest wide, but the flag is still set so the wait
        // ends at once.
        if (m_events && d > 0) m_events->setInterest(base::Interest{}.device(d));
        m_interestSet = true;
    });
    for (int waited = 0; !m_interestSet && !m_isExit && waited < kInterestWaitMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_isExit) return 0;

    // The device must be up to stream: logged in first when its control connection is not.
    auto show = [this](StatusStep step, int code) {
        // The code is stored on the worker at once; only the label change waits for the main
        // queue.
        m_status = code;
        onMain([this, step, code] { showStatus(step, code); });
    };
    // The exit predicate lets bringUpDevice give up as soon as the screen leaves.
    const int up = bringUpDevice(*m_sessions, d, m_isCloudList, reconnect, [this] { return m_isExit.load(); }, show,
                                 self());
    m_status = up;
    return up;
}

bool SingleDeviceView::requestMosaicPage(int pictures, int page) {
    const int d = m_devID;
    const int status = m_qxkry->zeroVideo_requestZeroVideo_devID(d, pictures, page);
    m_status = status;
    // A code below 1 is a refusal: a stop still goes out for the devID before the failure is
    // shown.
    if (status < 1) {
        m_qxkry->zeroVideo_stopZeroVideo_devID(d);
        onMain([this, status] { showStatus(StatusStep::ZeroRequest, status); });
        return false;
    }
    if (m_isExit) {
        // Left while the request was under way: the exit's stop may have gone out before it.
        m_qxkry->zeroVideo_stopZeroVideo_devID(d);
        return false;
    }
    return true;
}

void SingleDeviceView::mosaicPlaying() {
    // Set on the worker thread; the overlay is cleared on the main queue.
    m_isplay_status = true;
    onMain([this] { showPlaying(); });
}

bool SingleDeviceView::beginExit() {
    // Only the first call answers true; any later call finds m_isExit already set.
    if (m_isExit) return false;
    m_isExit = true;
    // With the subscription gone, no more pictures arrive; the handler's m_isExit test covers any
    // already queued.
    m_events.reset();
    return true;
}

} // namespace live

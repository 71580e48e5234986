/*
 * Turns the facade's device operations into the opening and closing of one HTTP MJPEG stream at a
 * time, plus short-lived probe streams for logins, trials and connection tests. Each Stream keeps
 * the open, picture and end codes that its HttpStream callbacks set under the stream's own lock,
 * and open() waits on its condition variable until one of them settles or the deadline passes.
 * Callbacks reach their stream only through a weak pointer and the camera only through the Gate's
 * slot. A logout bumps m_loginEpoch so that a login still probing learns it lost the race. Decoded
 * pictures go from the part callback through deliver() to the recorder and the event sink.
 */
#include "sdk/kinds/mjpeg/MjpegCamera.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/device/DeviceEvents.h"
#include "sdk/kinds/mjpeg/JpegDecoder.h"
#include "sdk/kinds/mjpeg/MjpegRecorder.h"
#include "sdk/base/RecordFolder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace mjpeg {

namespace {

// Connection ids of these cameras' channel links: a range of their own, far from the network
// layer's and the RTSP cameras'.
std::atomic<int> g_linkIds{1 << 25};

// Steady clock, so recording times don't jump when the wall clock is set; the recorder only uses
// differences between these values.
int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The camera's callbacks from its streams' threads: they reach the camera through the slot,
// which the camera empties when it goes.
struct MjpegCamera::Gate {
    // Holds `this` from the constructor until the destructor empties it; callbacks go through
    // slot.call rather than a raw pointer.
    ListenerSlot<MjpegCamera> slot;
};

// One stream of the camera, or a probe (a login's, a trial's).
struct MjpegCamera::Stream {
    // The address as url.shown() gives it, used only in log lines.
    std::string shown;
    bool play = false; // decodes and hands on its pictures

    // Guards openCode, picture, endCode, cancelled and http; cv is notified on each change that
    // wait() looks at.
    std::mutex lock; // up to `http`
    std::condition_variable cv;
    int openCode = 0; // 0 still opening, 1 opened, else the failure
    // Set once by the first decoded picture and never reset.
    bool picture = false;
    // The first end code wins: fail() and the ended callback both write it only while it is 0.
    int endCode = 0;
    // Once set, wait() answers kResultSendFailed whatever else happened.
    bool cancelled = false;
    std::shared_ptr<HttpStream> http;

    // The stream's thread only.
    JpegDecoder decoder;
    bool badPictureTold = false;

    void onOpened(int code) {
        std::lock_guard<std::mutex> l(lock);
        openCode = code;
        cv.notify_all();
    }
    void onPicture() {
        std::lock_guard<std::mutex> l(lock);
        // Only the first picture notifies, since later pictures change nothing wait() checks.
        if (!picture) picture = true, cv.notify_all();
    }
    void fail(int code) {
        std::lock_guard<std::mutex> l(lock);
        // A failure after opening but before any picture replaces the open's success, so a wait
        // for the first picture reports the failure's code. After a picture, openCode stays 1 and
        // only endCode records it.
        if (openCode == 1 && !picture) openCode = code;
        if (endCode == 0) endCode = code;
        cv.notify_all();
    }
    // Precedence: cancelled, then an open failure, then success (opened, plus a picture when
    // asked), then the end code, else timeout. Example: forPicture true, openCode 1, no picture,
    // endCode set: the third test fails and endCode is returned.
    int wait(bool forPicture, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> l(lock);
        cv.wait_until(l, deadline, [&] {
            return cancelled || (openCode != 0 && openCode != 1) || endCode != 0 || (openCode == 1 && (!forPicture || picture));
        });
        if (cancelled) return kry::kResultSendFailed;
        if (openCode != 0 && openCode != 1) return openCode;
        if (openCode == 1 && (!forPicture || picture)) return 1;
        if (endCode != 0) return endCode;
        return kry::kResultTimeout;
    }
    // The HttpStream is copied under the lock but stopped outside it, so that stop() waiting on a
    // callback never holds the lock that callback takes.
    void cancel() {
        std::shared_ptr<HttpStream> h;
        {
            std::lock_guard<std::mutex> l(lock);
            cancelled = true;
            h = http;
            cv.notify_all();
        }
        if (h) h->stop(); // no callback of it runs once this returns (unless from its own thread)
    }
    // What startRecord_videoNum requires: opened, at least one picture, not ended and not
    // cancelled.
    bool playing() {
        std::lock_guard<std::mutex> l(lock);
        return openCode == 1 && picture && endCode == 0 && !cancelled;
    }
    // Under the lock because open() sets http from another thread.
    uint64_t bytes() {
        std::lock_guard<std::mutex> l(lock);
        return http ? http->bytes() : 0;
    }
};

std::shared_ptr<Device> makeMjpegCamera(const DeviceInfo& info, int devID, const DeviceSettings& settings) {
    return std::make_shared<MjpegCamera>(info, devID, settings);
}

// The record is copied into the camera's own DeviceInfo, and its channel count is fixed at "1" to
// match get_dev_chnNum.
MjpegCamera::MjpegCamera(const DeviceInfo& info, int devID, DeviceSettings settings)
    : m_devID(devID), m_devInfo(std::make_shared<DeviceInfo>(info.copy())), m_settings(std::move(settings)),
      m_gate(std::make_shared<Gate>()), m_recorder(std::make_unique<MjpegRecorder>()) {
    m_devInfo->setNChnNum("1");
    m_gate->slot.set(this);
}

// Order matters: the sink is cleared first so no events go out, the stream and probes are
// cancelled, then emptying the slot waits out a deliver() under way, and only then is the recorder
// stopped so no push() follows the file's end.
MjpegCamera::~MjpegCamera() {
    m_delegate.set(nullptr);
    stopStream();
    // Copied under m_lock and cancelled outside it, since probe() takes m_lock to remove itself
    // while cancel() may wait on its HttpStream.
    std::vector<std::shared_ptr<Stream>> probes;
    {
        std::lock_guard<std::mutex> l(m_lock);
        probes = m_probes;
    }
    for (auto& p : probes) p->cancel();
    m_gate->slot.set(nullptr); // waits for a stream callback under way
    m_recorder->stop();
}

// ---- Queries ----

int MjpegCamera::get_video_id_fromVideoNum(int videoNum) const {
    // A link id only while the channel is connected, 0 otherwise.
    return videoNum == 1 && m_videoState == kStateConnected ? m_linkId.load() : 0;
}

int MjpegCamera::get_video_state_fromVideoNum(int videoNum) const { return videoNum == 1 ? m_videoState.load() : kStateIdle; }

bool MjpegCamera::get_streamEnded_fromVideoNum(int videoNum) const {
    // True only after the camera closed the body (onEnded) and until connectVideoToDevice_videoNum
    // clears it.
    return videoNum == 1 && m_streamEnded && m_videoState == kStateClosed;
}

std::shared_ptr<MjpegCamera::Stream> MjpegCamera::currentStream() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_stream;
}

// A current stream that opened and hasn't ended answers without network; otherwise a probe opens a
// fresh stream and closes it, without waiting for a picture.
bool MjpegCamera::test_main_connect() {
    if (auto s = currentStream()) {
        std::lock_guard<std::mutex> l(s->lock);
        if (s->openCode == 1 && s->endCode == 0) return true;
    }
    return probe(false) == 1;
}

uint64_t MjpegCamera::get_videoDataFlow() {
    auto s = currentStream();
    return s ? s->bytes() : 0;
}

std::string MjpegCamera::recordingPath() const { return m_recorder->path(); }

// ---- Streams ----

std::optional<StreamOptions> MjpegCamera::streamOptions(int* code) const {
    auto url = parseHttpUrl(m_devInfo->mainAddress());
    if (!url) {
        *code = kry::kResultBadAddress;
        return std::nullopt;
    }
    StreamOptions o;
    // The record's fields; credentials an address still holds count only where the fields are empty.
    o.user = m_devInfo->userName();
    o.password = m_devInfo->passwd();
    if (o.user.empty() && o.password.empty() && url->hasCredentials) o.user = url->user, o.password = url->password;
    url->user.clear(), url->password.clear(), url->hasCredentials = false;
    o.url = std::move(*url);
    o.openTimeout = m_settings.camera.openTimeout;
    o.stallTimeout = m_settings.camera.stallTimeout;
    return o;
}

int MjpegCamera::open(const std::shared_ptr<Stream>& s, StreamOptions options, bool forPicture) {
    // A picture wait takes the longer of the two limits. Example: firstFrameTimeout 10 s,
    // openTimeout 5 s gives a 10 s deadline.
    const auto deadline =
        std::chrono::steady_clock::now() + (forPicture ? std::max(m_settings.firstFrameTimeout, options.openTimeout) : options.openTimeout);
    // Weak pointers, so an HttpStream outliving its Stream or the camera keeps neither alive and
    // its callbacks do nothing.
    std::weak_ptr<Stream> weak = s;
    std::weak_ptr<Gate> gate = m_gate;
    HttpStream::Callbacks c;
    c.opened = [weak](int code) {
        if (auto st = weak.lock()) st->onOpened(code);
    };
    c.part = [weak, gate](const uint8_t* data, size_t size) {
        auto st = weak.lock();
        if (!st) return;
        // decode() gives 1 for a picture, kResultUnsupportedCodec for a part it won't show,
        // another code for a damaged picture; only a playing stream hands pictures to deliver().
        const int r = st->decoder.decode(data, size, [&](const VideoPicture& p) {
            if (st->play)
                if (auto g = gate.lock()) g->slot.call([&](MjpegCamera* cam) { cam->deliver(st.get(), data, size, p); });
        });
        if (r == 1) {
            st->onPicture();
        } else if (r == kry::kResultUnsupportedCodec) {
            kryLog(LogTag::Camera, "MJPEG stream %s: a part that isn't a picture the program shows", st->shown.c_str());
            st->fail(r);
            std::shared_ptr<HttpStream> h;
            {
                std::lock_guard<std::mutex> l(st->lock);
                h = st->http;
            }
            if (h) h->stop();
            if (auto g = gate.lock()) g->slot.call([&](MjpegCamera* cam) { cam->onEnded(st.get(), r); });
        } else if (!st->badPictureTold) {
            st->badPictureTold = true; // a damaged picture is skipped; the next may be whole
            kryLog(LogTag::Camera, "MJPEG stream %s: a picture didn't decode", st->shown.c_str());
        }
    };
    // Records the end (first code wins), wakes a waiter in open(), then tells the camera.
    c.ended = [weak, gate](int code) {
        auto st = weak.lock();
        if (!st) return;
        {
            std::lock_guard<std::mutex> l(st->lock);
            if (st->endCode == 0) st->endCode = code;
            st->cv.notify_all();
        }
        if (auto g = gate.lock()) g->slot.call([&](MjpegCamera* cam) { cam->onEnded(st.get(), code); });
    };
    auto http = HttpStream::start(std::move(options), std::move(c));
    bool cancelled;
    {
        std::lock_guard<std::mutex> l(s->lock);
        // If cancel() ran before http was stored here it had nothing to stop, so the cancelled
        // flag read under the same lock makes this thread stop it.
        s->http = http;
        cancelled = s->cancelled;
    }
    if (cancelled) http->stop();
    return s->wait(forPicture, deadline);
}

// The probe is listed in m_probes so logout and the destructor cancel it. The epoch test sits
// under the same lock as the push, so a logout either bumped the epoch first and is seen here, or
// comes later and finds the probe listed.
int MjpegCamera::probe(bool forPicture, std::optional<uint64_t> loginEpoch) {
    int code = 0;
    auto options = streamOptions(&code);
    if (!options) return code;
    auto s = std::make_shared<Stream>();
    s->shown = options->url.shown();
    bool loggedOut;
    {
        std::lock_guard<std::mutex> l(m_lock);
        loggedOut = loginEpoch && *loginEpoch != m_loginEpoch;
        m_probes.push_back(s);
    }
    if (loggedOut) s->cancel();
    const int r = open(s, std::move(*options), forPicture);
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_probes.erase(std::remove(m_probes.begin(), m_probes.end(), s), m_probes.end());
    }
    // Removed and cancelled whatever the result, so a probe never leaves a stream open.
    s->cancel();
    return r;
}

void MjpegCamera::stopStream() {
    std::shared_ptr<Stream> s;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Once moved out, a late onEnded for this stream no longer matches m_stream and is
        // ignored.
        s = std::move(m_stream);
    }
    if (s) s->cancel();
}

void MjpegCamera::onEnded(Stream* s, int code) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_stream.get() != s) return; // a probe, or a stream stopped meanwhile
    }
    // The camera closing the body closes the channel only and marks it ended; any other code also
    // closes the main state, which login_isHeart reads as lost.
    if (code == kry::kResultStreamEnded) {
        // The camera closed the stream's body and may well still answer: the channel closes.
        kryLog(LogTag::Camera, "camera devID = %i: stream %s ended by the camera", m_devID, s->shown.c_str());
        m_streamEnded = true;
        m_videoState = kStateClosed;
        return;
    }
    kryLog(LogTag::Camera, "camera devID = %i: stream %s lost (code %i)", m_devID, s->shown.c_str(), code);
    m_videoState = kStateClosed;
    m_mainState = kStateClosed;
}

void MjpegCamera::deliver(Stream* s, const uint8_t* jpeg, size_t size, const VideoPicture& picture) {
    // Runs on the stream's thread; the picture is recorded with its arrival time before the event
    // is posted.
    if (m_recorder->recording()) m_recorder->push(jpeg, size, picture.width, picture.height, nowUs());
    const uint64_t flow = s->bytes();
    const dev::DeviceEvent e =
        dev::LivePicture{.devID = m_devID, .channel = 1, .picture = picture, .link = {}, .dataFlow = flow};
    m_delegate.call([&](DeviceEventSink* d) { d->post(e); });
}

// ---- Login and links ----

int MjpegCamera::login_isHeart(bool) {
    bool lost;
    {
        std::lock_guard<std::mutex> l(m_lock);
        lost = m_loggedIn && m_mainState == kStateClosed;
        if (m_loggedIn && !lost) return kry::kResultLoginState;
    }
    if (lost) logout(); // a lost camera is logged out first, so that it can log in again
    uint64_t epoch;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Checked again because another login could have run between the two locked sections.
        if (m_loggedIn) return kry::kResultLoginState;
        m_loggedIn = true;
        epoch = m_loginEpoch;
        m_mainState = kStateConnecting;
    }
    const int r = probe(false, epoch);
    std::lock_guard<std::mutex> l(m_lock);
    // The logout that intervened has already set the states; this login leaves them as it left
    // them.
    if (m_loginEpoch != epoch) return kry::kResultSendFailed; // logged out meanwhile
    if (r != 1) {
        m_loggedIn = false;
        m_mainState = kStateClosed;
        return r;
    }
    m_mainState = kStateConnected;
    return 1;
}

void MjpegCamera::logout() {
    stopStream();
    stopRecord_videoNum(1);
    std::vector<std::shared_ptr<Stream>> probes;
    {
        std::lock_guard<std::mutex> l(m_lock);
        ++m_loginEpoch;
        // Only a camera that was logged in or left non-idle reads closed afterwards; one never
        // logged in stays idle.
        const bool was = m_loggedIn || m_mainState != kStateIdle;
        m_loggedIn = false;
        if (was) m_mainState = kStateClosed;
        if (m_subState != kStateIdle) m_subState = kStateClosed;
        if (m_videoState != kStateIdle) m_videoState = kStateClosed;
        m_streamEnded = false;
        probes = m_probes;
    }
    // Copied under the lock and cancelled outside it, as in the destructor.
    for (auto& p : probes) p->cancel(); // closing never waits on the network
}

int MjpegCamera::trialLogin() {
    // Waits for the first picture too; success answers the channel count.
    const int r = probe(true);
    return r == 1 ? get_dev_chnNum() : r;
}

// Bookkeeping only: no network, and the channel reads connected at once; a second connect while
// connected or connecting is refused.
int MjpegCamera::connectVideoToDevice_videoNum(int videoNum) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_loggedIn) return kry::kResultLoginState;
    if (videoNum != 1) return kry::kResultP2PFailed;
    if (m_videoState == kStateConnected || m_videoState == kStateConnecting) return kry::kResultRefused;
    m_streamEnded = false;
    // The shared counter starts at 1 << 25, so the first id handed out is one above that.
    m_linkId = ++g_linkIds;
    m_videoState = kStateConnected;
    return m_linkId;
}

void MjpegCamera::disconnectVideoFromDevice_videoNum(int videoNum) {
    if (videoNum != 1) return;
    stopStream();
    std::lock_guard<std::mutex> l(m_lock);
    // An idle channel stays idle; any other state becomes closed.
    if (m_videoState != kStateIdle) m_videoState = kStateClosed;
}

int MjpegCamera::connectSubToDevice() {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_loggedIn) return kry::kResultLoginState;
    m_subState = kStateConnected;
    return 1;
}

// Bookkeeping only, like connectSubToDevice.
void MjpegCamera::disconnectSubFromDevice() { m_subState = kStateClosed; }

int MjpegCamera::requestVideoFromDevice_videoNum(int videoNum, int) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_loggedIn) return kry::kResultNotOnline;
    }
    // The channel must have been connected first with connectVideoToDevice_videoNum.
    if (videoNum != 1 || m_videoState != kStateConnected) return kry::kResultP2PFailed;
    int code = 0;
    auto options = streamOptions(&code);
    if (!options) return code;
    auto s = std::make_shared<Stream>();
    s->shown = options->url.shown();
    s->play = true;
    std::shared_ptr<Stream> old;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The new stream becomes current before the old one is cancelled, so the old one's late
        // end reports are ignored by onEnded.
        old = std::exchange(m_stream, s);
    }
    if (old) old->cancel();
    kryLog(LogTag::Camera, "camera devID = %i: playing %s", m_devID, s->shown.c_str());
    const int r = open(s, std::move(*options), true);
    if (r != 1) {
        {
            std::lock_guard<std::mutex> l(m_lock);
            // Cleared only if still current: a later request may already have replaced it.
            if (m_stream == s) m_stream.reset();
        }
        s->cancel();
        // A camera that can't be reached (or doesn't answer) any more is lost: it comes back
        // through a new login.
        if (r == kry::kResultTcpFailed || r == kry::kResultTimeout) m_mainState = kStateClosed;
        return r;
    }
    return 1;
}

int MjpegCamera::stopVideoFromDevice_videoNum(int videoNum, int) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_loggedIn) return kry::kResultNotOnline;
    }
    if (videoNum != 1) return kry::kResultP2PFailed;
    // The channel's link state is left as it was; only the stream stops.
    stopStream();
    return 1;
}

int MjpegCamera::stopAllVideoFromDevice() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_loggedIn) return kry::kResultNotOnline;
    }
    stopStream();
    return 1;
}

// ---- Local recording ----

int MjpegCamera::startRecord_videoNum(int videoNum) {
    auto s = currentStream();
    // Recording needs a stream that is showing pictures and a non-empty recordings folder; any
    // failure of the recorder is answered as kResultNotOnline.
    if (videoNum != 1 || !s || !s->playing()) return kry::kResultNotOnline;
    const std::string folder = m_settings.recordFolder ? m_settings.recordFolder->path() : std::string();
    if (folder.empty()) return kry::kResultNotOnline;
    return m_recorder->start(folder) == 1 ? 1 : kry::kResultNotOnline;
}

void MjpegCamera::stopRecord_videoNum(int) { m_recorder->stop(); }

} // namespace mjpeg

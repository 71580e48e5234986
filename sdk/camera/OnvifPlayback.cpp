/*
 * Plays, downloads and lists an ONVIF camera's recorded video through the recording search and
 * RTSP replay services. search and replayAddress both pick the channel's recording: the one whose
 * video source token matches, otherwise the one at the channel's index. search turns that
 * recording's spans into DirInfo files and posts a RecordList. play starts a ReplaySession at a
 * moment inside a file and feeds its frames to a decoder; each decoded picture is posted with its
 * position in the file. download starts an unpaced session whose frames go to the download
 * recorder, with progress reports. m_replay, m_download and both recorders are swapped under
 * m_lock and stopped outside it; startRecord needs a playing replay.
 */
#include "sdk/camera/OnvifPlayback.h"

#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/camera/OnvifCamera.h"
#include "sdk/camera/ReplaySession.h"
#include "sdk/camera/StreamAddress.h"
#include "sdk/camera/onvif/OnvifClient.h"
#include "sdk/media/AVDecoder.h"
#include "sdk/media/FrameInfo.h"
#include "sdk/media/mp4/ParameterSets.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <optional>

namespace camera {

namespace {

using SysClock = std::chrono::system_clock;

// tm_year counts from 1900 and tm_mon from 0, so both are shifted back to calendar values.
DateTime localDate(time_t t) {
    std::tm l{};
    localtime_r(&t, &l);
    return DateTime::make(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec);
}

// A file's moment (its calendar fields in the phone's time zone) as UTC.
SysClock::time_point momentOf(const DateTime& d) {
    std::tm t{};
    t.tm_year = d.fullYear() - 1900;
    t.tm_mon = d.month() - 1;
    t.tm_mday = d.day();
    t.tm_hour = d.hour();
    t.tm_min = d.minute();
    t.tm_sec = d.second();
    // -1 lets mktime decide whether daylight saving applies at that local moment, so a file's
    // fields are not read an hour off near a change.
    t.tm_isdst = -1;
    return SysClock::from_time_t(std::mktime(&t));
}

// The SPS of an access unit, if it holds one.
std::optional<mp4w::PictureSize> sizeIn(const uint8_t* p, size_t n) {
    // Looks for a 00 00 01 start code whose NAL type (the low five bits) is 7, the H.264 SPS; i +
    // 4 < n keeps p[i + 3] inside the buffer.
    for (size_t i = 0; i + 4 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1 || (p[i + 3] & 0x1F) != 7) continue;
        // end walks from the NAL header to the next 00 00 01 or 00 00 00, which is the next NAL or
        // the zero of a four-byte start code; the SPS passed on starts at its header byte.
        size_t end = i + 3;
        while (end + 2 < n && !(p[end] == 0 && p[end + 1] == 0 && (p[end + 2] == 1 || p[end + 2] == 0))) ++end;
        // With no later start code, the SPS runs to the end of the buffer.
        if (end + 2 >= n) end = n;
        return mp4w::h264_picture_size(p + i + 3, end - i - 3);
    }
    return std::nullopt;
}

constexpr int kReplayRate = 25; // pacing until the pictures' times tell the rate

} // namespace

// One playing replay: its session and decoder, and where in the file its pictures are.
struct OnvifPlayback::Replay : AVDecoderDelegate {
    OnvifPlayback* owner = nullptr;
    int videoNum = 1;
    SysClock::time_point fileStart, fileEnd, from;
    std::shared_ptr<ReplaySession> session;
    std::shared_ptr<AVDecoder> decoder;
    std::vector<uint8_t> parameterSets, frame;
    mp4w::PictureSize size;
    int rate = kReplayRate;
    SysClock::time_point lastTime{};
    bool haveTime = false;
    // Set by startRecord and cleared by stopRecord; decoded record data goes to the file recorder
    // only while it is true.
    std::atomic<bool> recording{false};
    std::atomic<bool> paused{false};

    std::mutex lock;
    std::condition_variable cv;
    // Set by the first posted picture; play's wait for a first picture ends on it or on endCode.
    bool pictured = false;
    int endCode = 0;
    // The recorded moment of the first picture and when it was shown (pictures are paced in real time).
    std::optional<SysClock::time_point> firstMoment;
    std::chrono::steady_clock::time_point firstShown;
    std::chrono::steady_clock::duration pausedFor{};
    std::optional<std::chrono::steady_clock::time_point> pausedAt;

    // Runs on the session's thread. The rate follows the gap between consecutive frame times: a
    // gap of 0.04 s gives 25. Gaps of 4 ms or less, or of 2 s or more, are ignored, and the result
    // is clamped to 1..120.
    void onFrame(const ReplayFrame& f) {
        if (auto s = sizeIn(f.data, f.size)) size = *s;
        if (haveTime && f.time > lastTime) {
            const double d = std::chrono::duration<double>(f.time - lastTime).count();
            if (d > 0.004 && d < 2) rate = std::clamp(int(std::lround(1 / d)), 1, 120);
        }
        lastTime = f.time;
        haveTime = true;
        {
            std::lock_guard<std::mutex> l(lock);
            // Taken under the lock because percentNow reads it on the decoder's thread.
            if (!firstMoment) firstMoment = f.time;
        }
        const uint8_t* data = f.data;
        size_t len = f.size;
        // A key frame that carries no SPS of its own gets the SDP's parameter sets put in front,
        // so decoding can start at it; the frame buffer is reused for each such frame.
        if (f.key && !parameterSets.empty() && !sizeIn(f.data, f.size)) {
            frame.assign(parameterSets.begin(), parameterSets.end());
            frame.insert(frame.end(), f.data, f.data + f.size);
            data = frame.data();
            len = frame.size();
        }
        FrameInfo fi;
        fi.frame = fi.payload = const_cast<uint8_t*>(data);
        fi.frame_size = fi.payload_size = uint32_t(len);
        fi.kind = kFrameKindVideo;
        fi.sub_kind = f.key ? kFrameSubKindI : kFrameSubKindP;
        fi.video_codec = kVideoCodecH264;
        fi.frame_rate = uint32_t(rate);
        fi.width = size.width;
        fi.height = size.height;
        decoder->inputFrame(fi);
    }

    // The picture shown now: its moment, from the first one's and the time it has played since.
    double percentNow() {
        std::lock_guard<std::mutex> l(lock);
        const auto now = std::chrono::steady_clock::now();
        if (!pictured) firstShown = now;
        pictured = true;
        cv.notify_all();
        const auto played = now - firstShown - pausedFor;
        const auto at = firstMoment.value_or(from) + std::chrono::duration_cast<SysClock::duration>(played);
        const double length = std::chrono::duration<double>(fileEnd - fileStart).count();
        // A file whose end is not after its start reports 0 rather than dividing by zero.
        if (length <= 0) return 0;
        return std::clamp(std::chrono::duration<double>(at - fileStart).count() / length, 0.0, 1.0);
    }

    void didReceivedVideoPicture(AVDecoder*, const VideoPicture& picture, uint64_t) override {
        // Pictures decoded while paused are dropped without calling percentNow, so they neither
        // count as the first picture nor get posted.
        if (paused) return;
        const double p = percentNow();
        owner->post(dev::PlaybackPicture{.devID = owner->m_devID, .picture = picture, .percent = p});
    }
    // The recorder is taken under the owner's lock and written to outside it, so stopRecord can
    // take it away between frames.
    void didReceivedRecordData(AVDecoder*, const uint8_t* data, int len, int width, int height, int frameRate) override {
        std::shared_ptr<RecordManager_qxkry> rm;
        {
            std::lock_guard<std::mutex> l(owner->m_lock);
            if (recording) rm = owner->m_fileRecorder;
        }
        if (rm) rm->pushData(data, len, width, height, frameRate);
    }

    // Once no frame comes any more; the decoder (which holds this object as its delegate until
    // its threads have left) is let go, so neither keeps the other.
    void stop() {
        // The session is stopped first, so no more frames are handed to the decoder while it
        // stops.
        if (session) session->stop();
        if (auto d = std::move(decoder)) d->stopDecodeThread();
    }
};

// One piece being downloaded: its frames go to the clip's recording as they come.
struct OnvifPlayback::Download {
    // start and end are the piece's span. done becomes true once 1.0 has been reported, and later
    // frames are then ignored.
    SysClock::time_point start, end;
    std::shared_ptr<ReplaySession> session;
    std::vector<uint8_t> parameterSets, frame;
    mp4w::PictureSize size;
    int rate = 0;
    bool sdpRate = false; // the SDP gave the rate: it stays
    SysClock::time_point lastTime{};
    bool haveTime = false;
    std::atomic<bool> done{false};
};

OnvifPlayback::OnvifPlayback(Device* owner, int devID, ListenerSlot<DeviceEventSink>& delegate,
                             DeviceSettings settings)
    : m_owner(owner), m_devID(devID), m_delegate(delegate), m_settings(std::move(settings)) {}

// Both sessions are stopped before either recorder is closed.
OnvifPlayback::~OnvifPlayback() {
    stop();
    stopDownload();
    stopRecord();
    stopDownRecord();
}

// Each span is clipped to [from, to], and pieces shorter than 1 s are dropped. The rest are sorted
// by start and cut to kMaxFiles. Example: span 09:59:30–10:02:00 with from = 10:00:00 becomes
// 10:00:00–10:02:00; length 120 is written little-endian into bytes 12..15 as 120, 0, 0, 0.
std::vector<DirInfo> OnvifPlayback::filesOf(
    const std::vector<std::pair<SysClock::time_point, SysClock::time_point>>& spans, time_t from, time_t to) {
    std::vector<std::pair<time_t, time_t>> cut;
    for (const auto& [a, b] : spans) {
        const time_t s = std::max(SysClock::to_time_t(a), from);
        const time_t e = std::min(SysClock::to_time_t(b), to);
        if (e - s >= 1) cut.emplace_back(s, e);
    }
    std::sort(cut.begin(), cut.end());
    if (cut.size() > kMaxFiles) cut.resize(kMaxFiles);
    std::vector<DirInfo> out;
    for (const auto& [s, e] : cut) {
        DirInfo d;
        localDate(s).write(d.bytes.data() + 4);
        localDate(e).write(d.bytes.data() + 8);
        const uint32_t length = uint32_t(e - s);
        for (int i = 0; i < 4; ++i) d.bytes[size_t(12 + i)] = uint8_t(length >> (8 * i));
        out.push_back(d);
    }
    return out;
}

int OnvifPlayback::search(const Source& s, time_t start, time_t end) {
    if (!s.client) return kry::kResultNotOnline;
    // A range given backwards is swapped rather than refused.
    if (end < start) std::swap(start, end);
    auto recordings = s.client->recordings();
    if (!recordings.ok()) return onvifResultCode(recordings.error);
    std::string token;
    // The loop does not break, so when several recordings name the source, the last one wins.
    for (const auto& r : recordings.value)
        if (!s.sourceToken.empty() && r.videoSourceToken == s.sourceToken) token = r.token;
    // A camera that names no source: its recordings in the order of its channels.
    if (token.empty() && size_t(s.channelIndex) < recordings.value.size()) token = recordings.value[size_t(s.channelIndex)].token;
    std::vector<DirInfo> files;
    // With no recording found, an empty list is still posted and 1 returned.
    if (!token.empty()) {
        auto spans = s.client->recordedSpans(SysClock::from_time_t(start), SysClock::from_time_t(end), {token});
        if (!spans.ok()) return onvifResultCode(spans.error);
        std::vector<std::pair<SysClock::time_point, SysClock::time_point>> list;
        for (const auto& sp : spans.value)
            if (sp.recordingToken == token) list.emplace_back(sp.from, sp.to);
        files = filesOf(list, start, end);
    }
    kryLog(LogTag::Camera, "onvif camera devID = %i: %zu recorded span(s) of recording '%s'", m_devID, files.size(),
           token.c_str());
    post(dev::RecordList{.devID = m_devID, .files = files});
    return 1;
}

// Chooses the recording the same way search does; kResultNotFound when neither the source token
// nor the channel index finds one.
int OnvifPlayback::replayAddress(const Source& s, std::string& uri) {
    if (!s.client) return kry::kResultNotOnline;
    auto recordings = s.client->recordings();
    if (!recordings.ok()) return onvifResultCode(recordings.error);
    std::string token;
    for (const auto& r : recordings.value)
        if (!s.sourceToken.empty() && r.videoSourceToken == s.sourceToken) token = r.token;
    if (token.empty() && size_t(s.channelIndex) < recordings.value.size()) token = recordings.value[size_t(s.channelIndex)].token;
    if (token.empty()) return kry::kResultNotFound;
    auto r = s.client->replayUri(token);
    if (!r.ok()) return onvifResultCode(r.error);
    uri = r.value;
    return 1;
}

int OnvifPlayback::play(const Source& s, int videoNum, const DirInfo& file, double percent, bool waitForPicture) {
    // Only one replay plays at a time: any previous one is stopped before the address is asked.
    stop();
    std::string uri;
    if (int r = replayAddress(s, uri); r != 1) return r;
    const auto address = parseStreamAddress(uri);
    if (!address) return kry::kResultBadAddress;
    auto replay = std::make_shared<Replay>();
    replay->owner = this;
    replay->videoNum = videoNum;
    replay->fileStart = momentOf(file.startTime());
    replay->fileEnd = momentOf(file.endTime());
    // !(percent >= 0) also turns NaN into 0. Example: 0.25 of a 600 s file starts the replay 150 s
    // after the file's start.
    if (!(percent >= 0)) percent = 0;
    percent = std::min(percent, 1.0);
    replay->from = replay->fileStart + std::chrono::duration_cast<SysClock::duration>(
                                           std::chrono::duration<double>(replay->fileEnd - replay->fileStart) * percent);
    replay->decoder = AVDecoder::initWithDelegate(std::static_pointer_cast<AVDecoderDelegate>(replay),
                                                  m_settings.media.clock ? m_settings.media.clock : MediaClock::system());
    replay->decoder->setPacing(AVDecoder::Pacing::Recording);
    replay->decoder->useDecoderLock(m_settings.media.decoders);
    ReplayOptions o;
    o.address = *address;
    // Credentials are removed from the parsed address itself; the account goes separately, and
    // only when the host is the camera's own.
    o.address.user.clear(), o.address.password.clear(), o.address.hasCredentials = false;
    // The account goes to the camera's own host only.
    const bool own = s.client->ownsHost(address->host);
    if (own) {
        o.user = s.user;
        o.password = s.password;
    }
    o.from = replay->from;
    o.openTimeout = m_settings.camera.openTimeout;
    o.stallTimeout = m_settings.camera.stallTimeout;
    std::mutex openLock;
    std::condition_variable opened;
    // 0 means no open result yet; the session reports 1 on success, otherwise its code.
    auto openCode = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<Replay> weak = replay;
    ReplaySession::Callbacks cb;
    // Callbacks hold the Replay weakly, so once stop drops m_replay they stop reaching it.
    cb.opened = [weak, openCode, &openLock, &opened](int code, const std::vector<uint8_t>& sets, double rate) {
        if (auto r = weak.lock()) {
            r->parameterSets = sets;
            // A rate from the SDP sets the starting pace; frame times refine it later in onFrame.
            if (rate > 0) r->rate = int(std::lround(rate));
        }
        std::lock_guard<std::mutex> l(openLock);
        *openCode = code;
        opened.notify_all();
    };
    cb.frame = [weak](const ReplayFrame& f) {
        if (auto r = weak.lock()) r->onFrame(f);
    };
    cb.ended = [weak](int code) {
        if (auto r = weak.lock()) {
            std::lock_guard<std::mutex> l(r->lock);
            r->endCode = code;
            r->cv.notify_all();
        }
    };
    replay->session = ReplaySession::start(o, cb);
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Published before the wait, so a stop from another thread can end this replay while it is
        // still opening.
        m_replay = replay;
    }
    {
        std::unique_lock<std::mutex> l(openLock);
        // The extra second gives the session time to report its own open timeout before this wait
        // gives up.
        opened.wait_for(l, o.openTimeout + std::chrono::seconds(1), [&] { return *openCode != 0; });
    }
    int code = *openCode;
    if (code == 0) code = kry::kResultTimeout;
    if (code == 1 && waitForPicture) {
        std::unique_lock<std::mutex> l(replay->lock);
        replay->cv.wait_for(l, m_settings.firstFrameTimeout, [&] { return replay->pictured || replay->endCode != 0; });
        code = replay->pictured ? 1 : replay->endCode != 0 ? replay->endCode : kry::kResultTimeout;
    }
    // A host other than the camera's never gets the account, so its refusal is reported as
    // kResultOtherHost.
    if (code == kry::kResultRefused && !own) code = kry::kResultOtherHost;
    if (code != 1) {
        kryLog(LogTag::Camera, "onvif camera devID = %i: replay from %s: %i", m_devID,
               ReplaySession::clockText(o.from).c_str(), code);
        // The opened callback must not outlive this call's locals.
        replay->stop();
        std::lock_guard<std::mutex> l(m_lock);
        if (m_replay == replay) m_replay.reset();
        return code;
    }
    // From here the session's callbacks reach no local of this call.
    return 1;
}

// The replay is taken out under m_lock and stopped outside it, because its decoder thread takes
// m_lock to hand over record data.
int OnvifPlayback::stop() {
    std::shared_ptr<Replay> r;
    {
        std::lock_guard<std::mutex> l(m_lock);
        r = std::move(m_replay);
    }
    if (r) r->stop();
    return 1;
}

// Paused time accumulates in pausedFor so that percentNow leaves it out. Example: paused for 10 s,
// the position shown stays 10 s behind wall time. A repeated pause(true) keeps the first pausedAt.
void OnvifPlayback::pause(bool paused) {
    std::shared_ptr<Replay> r;
    {
        std::lock_guard<std::mutex> l(m_lock);
        r = m_replay;
    }
    if (!r) return;
    {
        std::lock_guard<std::mutex> l(r->lock);
        const auto now = std::chrono::steady_clock::now();
        if (paused && !r->pausedAt) r->pausedAt = now;
        if (!paused && r->pausedAt) {
            r->pausedFor += now - *r->pausedAt;
            r->pausedAt.reset();
        }
    }
    r->paused = paused;
    if (r->session) r->session->setPaused(paused);
}

int OnvifPlayback::startRecord() {
    std::shared_ptr<Replay> r;
    {
        std::lock_guard<std::mutex> l(m_lock);
        r = m_replay;
    }
    if (!r) return kry::kResultNotOnline;
    auto rm = std::make_shared<RecordManager_qxkry>(m_settings.recordFolder);
    // A recorder that fails to start is reported as kResultNotOnline.
    if (rm->startRecord() != 1) return kry::kResultNotOnline;
    rm->setChannel(r->videoNum);
    // The recorder and the flag are set under one lock, so didReceivedRecordData never sees the
    // flag set without the recorder.
    std::lock_guard<std::mutex> l(m_lock);
    m_fileRecorder = rm;
    r->recording = true;
    return 1;
}

void OnvifPlayback::stopRecord() {
    std::shared_ptr<RecordManager_qxkry> rm;
    {
        std::lock_guard<std::mutex> l(m_lock);
        rm = std::move(m_fileRecorder);
        if (m_replay) m_replay->recording = false;
    }
    if (rm) rm->stopRecord();
}

// ---- Download ----

int OnvifPlayback::download(const Source& s, int videoNum, const DirInfo& piece) {
    // Replaces any running download. It returns 1 as soon as the session is started; open
    // failures, the end and progress arrive only as DownloadProgress reports.
    stopDownload();
    std::string uri;
    if (int r = replayAddress(s, uri); r != 1) return r;
    const auto address = parseStreamAddress(uri);
    if (!address) return kry::kResultBadAddress;
    auto d = std::make_shared<Download>();
    d->start = momentOf(piece.startTime());
    d->end = momentOf(piece.endTime());
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The channel is set only on a recorder that already exists, so startDownRecord must come
        // first for the clip to carry it.
        if (m_downRecorder) m_downRecorder->setChannel(videoNum);
    }
    ReplayOptions o;
    o.address = *address;
    o.address.user.clear(), o.address.password.clear(), o.address.hasCredentials = false;
    if (s.client->ownsHost(address->host)) {
        o.user = s.user;
        o.password = s.password;
    }
    o.from = d->start;
    o.rateControl = false;
    o.openTimeout = m_settings.camera.openTimeout;
    o.stallTimeout = m_settings.camera.stallTimeout;
    std::weak_ptr<Download> weak = d;
    auto report = [this](double p) {
        post(dev::DownloadProgress{.devID = m_devID, .percent = p});
    };
    ReplaySession::Callbacks cb;
    cb.opened = [weak, report](int code, const std::vector<uint8_t>& sets, double rate) {
        auto dl = weak.lock();
        if (!dl) return;
        dl->parameterSets = sets;
        if (rate > 0) {
            dl->rate = int(std::lround(rate));
            dl->sdpRate = true;
        }
        // A failed open marks the download done and reports 1.0, so a caller waiting for
        // completion stops waiting.
        if (code != 1) {
            dl->done = true;
            report(1.0); // nothing more will come: the caller's wait ends (the clip has no frames then)
        }
    };
    cb.frame = [this, weak, report](const ReplayFrame& f) {
        auto dl = weak.lock();
        if (!dl || dl->done) return;
        // The first frame at or past the piece's end finishes the download, and 1.0 is reported
        // once.
        if (f.time >= dl->end) {
            dl->done = true;
            report(1.0);
            return;
        }
        if (auto sz = sizeIn(f.data, f.size)) dl->size = *sz;
        // A rate from the SDP stays fixed; without one it is estimated from frame gaps as in
        // playback.
        if (!dl->sdpRate && dl->haveTime && f.time > dl->lastTime) {
            const double gap = std::chrono::duration<double>(f.time - dl->lastTime).count();
            if (gap > 0.004 && gap < 2) dl->rate = std::clamp(int(std::lround(1 / gap)), 1, 120);
        }
        dl->lastTime = f.time;
        dl->haveTime = true;
        const uint8_t* data = f.data;
        size_t len = f.size;
        if (f.key && !dl->parameterSets.empty() && !sizeIn(f.data, f.size)) {
            dl->frame.assign(dl->parameterSets.begin(), dl->parameterSets.end());
            dl->frame.insert(dl->frame.end(), f.data, f.data + f.size);
            data = dl->frame.data();
            len = dl->frame.size();
            // The size is read again from the SPS just put in front of the frame.
            if (auto sz = sizeIn(data, len)) dl->size = *sz;
        }
        std::shared_ptr<RecordManager_qxkry> rm;
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (m_downRecording) rm = m_downRecorder;
        }
        // Frames arriving before any rate is known are not recorded. Example: with no SDP rate the
        // first frame has rate 0 and is dropped; a second frame 40 ms later gets rate 25.
        if (rm && dl->rate > 0) rm->pushData(data, int(len), dl->size.width, dl->size.height, dl->rate);
        const double length = std::chrono::duration<double>(dl->end - dl->start).count();
        const double p = length > 0 ? std::chrono::duration<double>(f.time - dl->start).count() / length : 1.0;
        // Progress is capped at 0.999, so only the finishing paths report 1.0. Example: a 120 s
        // piece at a frame 60 s in reports 0.5.
        report(std::clamp(p, 0.0, 0.999));
    };
    // A session that ends early still reports 1.0, unless a finishing path already has.
    cb.ended = [weak, report](int) {
        if (auto dl = weak.lock(); dl && !dl->done) {
            dl->done = true;
            report(1.0);
        }
    };
    d->session = ReplaySession::start(o, cb);
    std::lock_guard<std::mutex> l(m_lock);
    m_download = d;
    return 1;
}

int OnvifPlayback::stopDownload() {
    std::shared_ptr<Download> d;
    {
        std::lock_guard<std::mutex> l(m_lock);
        d = std::move(m_download);
    }
    if (d && d->session) d->session->stop();
    return 1;
}

// m_downRecording is what the download's frame callback checks before pushing frames to the
// recorder.
int OnvifPlayback::startDownRecord() {
    auto rm = std::make_shared<RecordManager_qxkry>(m_settings.recordFolder);
    if (rm->startRecord() != 1) return kry::kResultNotOnline;
    std::lock_guard<std::mutex> l(m_lock);
    m_downRecorder = rm;
    m_downRecording = true;
    return 1;
}

void OnvifPlayback::stopDownRecord() {
    std::shared_ptr<RecordManager_qxkry> rm;
    {
        std::lock_guard<std::mutex> l(m_lock);
        rm = std::move(m_downRecorder);
        m_downRecording = false;
    }
    if (rm) rm->stopRecord();
}

} // namespace camera

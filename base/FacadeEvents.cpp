#include "base/FacadeEvents.h"

#include "platform/runtime/Dispatch.h"

#include <algorithm>
#include <cmath>

namespace base {

// ---- Interest ----

bool Interest::watchesChannel(int devID, int channel) const {
    auto it = devices.find(devID);
    return it != devices.end() && (it->second.empty() || it->second.count(channel) != 0);
}

bool Interest::watchesAlarm(int devID, uint32_t channelMask) const {
    auto it = devices.find(devID);
    if (it == devices.end()) return false;
    if (it->second.empty()) return true;
    for (int ch : it->second) {
        if (ch >= 1 && (channelMask >> ((ch - 1) % 32)) & 1u) return true;
    }
    return false;
}

// ---- Subscription ----

FacadeEvents::Subscription::Subscription(std::weak_ptr<FacadeEvents> owner, Interest interest,
                                         Handlers handlers)
    : m_owner(std::move(owner)), m_interest(std::move(interest)), m_handlers(std::move(handlers)) {}

FacadeEvents::Subscription::~Subscription() {
    cancel();
}

void FacadeEvents::Subscription::setInterest(Interest interest) {
    m_interest = std::move(interest);
    if (!m_active) return;
    if (auto owner = m_owner.lock()) owner->updateInterest(this, m_interest);
}

void FacadeEvents::Subscription::cancel() {
    if (!m_active) return;
    m_active = false;
    if (auto owner = m_owner.lock()) owner->removeSubscription(this);
}

// ---- The adapter ----

std::shared_ptr<FacadeEvents> FacadeEvents::make(qxkry* sdk) {
    return std::shared_ptr<FacadeEvents>(new FacadeEvents(sdk));
}

FacadeEvents::FacadeEvents(qxkry* sdk) {
    m_slots->sdk = sdk;
}

FacadeEvents::~FacadeEvents() {
    // Leaving the slots waits for callbacks still running in this object; none of them waits for
    // anything but the short locks below, so this cannot hang whatever thread we are on.
    std::lock_guard<std::mutex> l(m_slots->mu);
    leaveSlotsLocked();
    m_slots->sdk = nullptr;
}

void FacadeEvents::leaveSlotsLocked() {
    qxkry* sdk = m_slots->sdk;
    if (!m_slots->inSlots || !sdk) return;
    if (sdk->eventListener() == static_cast<DeviceEventSink*>(this)) sdk->setEventListener(nullptr);
    m_slots->inSlots = false;
}

std::shared_ptr<FacadeEvents::Subscription> FacadeEvents::subscribe(Interest interest, Handlers handlers) {
    Entry e;
    e.interest = interest;
    e.picture = bool(handlers.onPicture);
    e.playback = bool(handlers.onPlaybackPicture);
    e.sound = bool(handlers.onSound);
    e.alarm = bool(handlers.onAlarm);
    e.records = bool(handlers.onRecordList);
    e.download = bool(handlers.onDownloadProgress);
    e.config = bool(handlers.onConfigAnswer);
    e.session = bool(handlers.onSessionState);
    const bool facadeEvents = e.facade();
    std::shared_ptr<Subscription> s(
        new Subscription(weak_from_this(), std::move(interest), std::move(handlers)));
    e.id = s.get();
    e.weak = s;
    {
        std::lock_guard<std::mutex> l(m_subsMu);
        m_subs.push_back(std::move(e));
    }
    // Session states come from the session service, not the facade: a screen that wants only
    // those leaves the facade's callbacks alone.
    if (facadeEvents) joinSlots();
    return s;
}

void FacadeEvents::updateInterest(Subscription* s, const Interest& interest) {
    std::lock_guard<std::mutex> l(m_subsMu);
    for (auto& e : m_subs)
        if (e.id == s) e.interest = interest;
}

void FacadeEvents::removeSubscription(Subscription* s) {
    bool inSlots = false;
    {
        std::lock_guard<std::mutex> l(m_subsMu);
        auto it = std::find_if(m_subs.begin(), m_subs.end(), [s](const Entry& e) { return e.id == s; });
        if (it == m_subs.end()) return;
        inSlots = it->facade();
        m_subs.erase(it);
    }
    if (!inSlots) return;
    std::lock_guard<std::mutex> l(m_slots->mu);
    if (--m_slots->subscribers > 0) return;
    // Leaving the slots waits for running callbacks: do it off this (usually the main) thread.
    rt::dispatch_async(rt::globalQueue(), [slots = m_slots, self = static_cast<void*>(this)] {
        leaveSlotsIfUnused(slots, self);
    });
}

void FacadeEvents::joinSlots() {
    std::lock_guard<std::mutex> l(m_slots->mu);
    ++m_slots->subscribers;
    if (m_slots->inSlots || !m_slots->sdk) return;
    m_slots->sdk->setEventListener(this);
    m_slots->inSlots = true;
}

void FacadeEvents::leaveSlotsIfUnused(const std::shared_ptr<SlotState>& slots, void* self) {
    std::lock_guard<std::mutex> l(slots->mu);
    // The adapter is alive while sdk is set (its destructor clears it under this lock).
    if (slots->subscribers > 0 || !slots->sdk) return; // a screen came back, or the adapter went
    static_cast<FacadeEvents*>(self)->leaveSlotsLocked();
}

std::vector<std::weak_ptr<FacadeEvents::Subscription>> FacadeEvents::subscriptions() const {
    std::vector<std::weak_ptr<Subscription>> subs;
    std::lock_guard<std::mutex> l(m_subsMu);
    subs.reserve(m_subs.size());
    for (const auto& e : m_subs)
        subs.push_back(e.weak);
    return subs;
}

void FacadeEvents::post(std::function<bool(const Interest&)> pred,
                        std::function<void(const Handlers&)> deliver) {
    rt::dispatch_async(rt::mainQueue(),
                       [weak = weak_from_this(), pred = std::move(pred), deliver = std::move(deliver)] {
                           if (auto self = weak.lock()) self->deliverNow(pred, deliver);
                       });
}

void FacadeEvents::publishSession(const SessionEvent& event) {
    const int devID = event.devID;
    if (!anyoneWants([devID](const Entry& e) { return e.session && e.interest.watchesSession(devID); })) return;
    post([devID](const Interest& i) { return i.watchesSession(devID); },
         [event](const Handlers& h) {
             if (h.onSessionState) h.onSessionState(event);
         });
}

FacadeEvents::Stats FacadeEvents::stats() const {
    bool inSlots = false;
    {
        // Not under m_stateMu: leaving the slots waits for callbacks that take m_stateMu.
        std::lock_guard<std::mutex> sl(m_slots->mu);
        inSlots = m_slots->inSlots;
    }
    std::lock_guard<std::mutex> l(m_stateMu);
    Stats s = m_stats;
    s.inSlots = inSlots;
    s.picturesPending = 0;
    for (const auto& [k, channel] : m_channels)
        s.picturesPending += (channel.slot.picture ? 1 : 0) + (channel.slot.earlier ? 1 : 0);
    for (const auto& [k, slot] : m_playback)
        s.picturesPending += slot.picture ? 1 : 0;
    s.soundPending = 0;
    for (const auto& [k, q] : m_sound)
        s.soundPending += q.blocks.size();
    return s;
}

uint64_t FacadeEvents::picturesReceivedOf(int devID, int channel) const {
    std::lock_guard<std::mutex> l(m_stateMu);
    auto it = m_channels.find({devID, channel});
    return it == m_channels.end() ? 0 : it->second.received;
}

// ---- Pictures: copied once, one waiting per source, newest wins ----

namespace {
// The picture as an image: its planes themselves when the decoder keeps them for us, else a copy of
// its RGB24 rows in one of the pool's buffers. Empty for a null or absurd picture.
rt::Image imageOf(const VideoPicture& picture, rt::ImageBufferPool& pool) {
    if (!picture.valid()) return {};
    if (picture.planar() && picture.keep) {
        rt::Image::Planes planes;
        planes.y = picture.planes[0], planes.u = picture.planes[1], planes.v = picture.planes[2];
        planes.yStride = picture.strides[0], planes.uStride = picture.strides[1], planes.vStride = picture.strides[2];
        planes.fullRange = picture.fullRange;
        return rt::Image::fromYUV420(planes, picture.width, picture.height, picture.keep);
    }
    thread_local std::vector<uint8_t> scratch;
    const uint8_t* rgb = packedRGB24(picture, scratch);
    return rgb ? pool.copyRGB24(rgb, picture.width, picture.height) : rt::Image{};
}
} // namespace

void FacadeEvents::post(const dev::DeviceEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, dev::LivePicture>) onLivePicture(e);
            else if constexpr (std::is_same_v<E, dev::PlaybackPicture>) onPlaybackPicture(e);
            else if constexpr (std::is_same_v<E, dev::Sound>)
                onSound(e.source, e.devID, e.channel, e.pcm.data(), int(e.pcm.size()), e.sampleRate);
            else if constexpr (std::is_same_v<E, dev::Alarm>) onAlarm(e);
            else if constexpr (std::is_same_v<E, dev::RecordList>) onRecordList(e);
            else if constexpr (std::is_same_v<E, dev::DownloadProgress>) onDownloadProgress(e);
            else if constexpr (std::is_same_v<E, dev::ConfigReport>) onConfig(e);
        },
        event);
}

void FacadeEvents::onLivePicture(const dev::LivePicture& e) {
    const int devID = e.devID, videoNum = e.channel;
    const VideoPicture& picture = e.picture;
    const Key key{devID, videoNum};
    LiveChannel* channel = nullptr; // never erased: kept past the lock
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        ++m_stats.picturesReceived;
        channel = &m_channels[key];
        ++channel->received;
        channel->rhythm.pictures.picture(std::chrono::steady_clock::now(), picture.rate);
    }
    if (!anyoneWants([&](const Entry& e) { return e.picture && e.interest.watchesChannel(devID, videoNum); }))
        return;
    LivePicture p;
    p.devID = devID;
    p.channel = videoNum;
    p.picture = imageOf(picture, channel->pool);
    if (p.picture.empty()) return;
    p.isP2P = e.link.connectionKind;
    p.isProxy = e.link.viaRelay ? 1 : 0;
    p.bandWidth = e.link.bandWidth;
    p.dataFlow = e.dataFlow;
    std::optional<LivePicture> older; // released outside the lock
    MediaDrain drain;
    // Only on the real clock: a test's clock moves when the test says, and its hand-overs take
    // every picture waiting.
    const bool paced = std::dynamic_pointer_cast<rt::SystemClock>(rt::Clock::current()) != nullptr;
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        auto& slot = channel->slot;
        ++m_stats.picturesCopied;
        if (slot.picture) {
            if (slot.holdUntil.time_since_epoch().count() != 0 && !slot.earlier) {
                // A picture held for its place, and the next one has come: it goes with the next
                // hand-over rather than being dropped, and the newer one waits for the place
                // after it (the decoders' pacing brings a channel's pictures closer together
                // while it catches up with a late one).
                slot.earlier = std::move(slot.picture);
                slot.earlierArrived = slot.arrived;
            } else {
                ++m_stats.picturesReplaced;
                older = std::move(slot.picture);
            }
        }
        slot.picture = std::move(p);
        slot.arrived = std::chrono::steady_clock::now();
        slot.holdUntil = {};
        if (paced) {
            const Rhythm& r = channel->rhythm;
            slot.holdUntil = r.shown.holdUntil(r.pictures.interval(), drainStepLocked(slot.arrived));
        }
        if (!slot.posted) {
            slot.posted = true;
            m_liveReady.push_back(key);
        }
        drain = requestMediaDrainLocked();
    }
    postMediaDrain(drain);
}

FacadeEvents::MediaDrain FacadeEvents::requestMediaDrainLocked() {
    MediaDrain d;
    if (m_mediaDrainPosted) return d;
    m_mediaDrainPosted = true;
    if (m_followUpScheduled) return d; // the last hand-over's follow-up takes it
    d.post = true;
    // Only on the real clock: a test's clock moves when the test says.
    if (!std::dynamic_pointer_cast<rt::SystemClock>(rt::Clock::current())) return d;
    const auto now = std::chrono::steady_clock::now();
    const auto step = drainStepLocked(now);
    // A picture that comes within two steps of the last hand-over goes with the next hand-over on
    // its steps (one step found nothing to hand over, as a channel's pictures, or a whole
    // device's, leave some of them), so that the steps keep their place against the pictures;
    // after longer, at once.
    auto at = m_lastMediaDrain + step;
    if (now >= at) at = now - m_lastMediaDrain < 2 * step ? m_lastMediaDrain + 2 * step : now;
    m_plannedMediaDrain = at;
    if (at > now) d.wait = at - now;
    return d;
}

void FacadeEvents::postMediaDrain(MediaDrain d) {
    if (!d.post) return;
    if (d.wait.count() == 0) {
        rt::dispatch_async(rt::mainQueue(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drainMedia(false);
        });
    } else {
        rt::dispatch_after(std::chrono::duration_cast<rt::Duration>(d.wait), rt::mainQueue(),
                           [weak = weak_from_this()] {
                               if (auto self = weak.lock()) self->drainMedia(true);
                           });
    }
}

void FacadeEvents::mediaFollowUp() {
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        if (!m_mediaDrainPosted) {
            m_followUpScheduled = false; // nothing came: the next picture is handed over at once
            m_plannedMediaDrain = {};
            return;
        }
    }
    drainMedia(true);
}

std::chrono::steady_clock::duration FacadeEvents::mediaDrainInterval(std::chrono::steady_clock::duration pictureInterval) {
    const std::chrono::steady_clock::duration least = kMediaDrainInterval;
    if (pictureInterval.count() <= 0 || pictureInterval > std::chrono::seconds(1)) return least;
    // A whole fraction of the pictures' interval no shorter than the least (25 pictures a second:
    // every 20 ms), or, for pictures closer than that, a whole multiple of it.
    if (pictureInterval >= least) return pictureInterval / (pictureInterval / least);
    return pictureInterval * ((least + pictureInterval - std::chrono::nanoseconds(1)) / pictureInterval);
}

std::chrono::steady_clock::duration FacadeEvents::drainStepLocked(std::chrono::steady_clock::time_point now) const {
    // The fastest channels set the step; the others, at a rate of their own, keep step with it
    // only as far as the rates agree.
    if (m_step.count() != 0 && now >= m_stepAt && now - m_stepAt < kStepReuse) return m_step;
    std::vector<std::chrono::steady_clock::duration> intervals;
    intervals.reserve(m_channels.size());
    for (const auto& [key, channel] : m_channels)
        if (const Rhythm& r = channel.rhythm; now - r.pictures.last() < std::chrono::seconds(1))
            intervals.push_back(r.pictures.interval());
    m_step = mediaDrainStep(std::move(intervals));
    m_stepAt = now;
    return m_step;
}

std::chrono::steady_clock::time_point FacadeEvents::ShownPace::holdUntil(std::chrono::steady_clock::duration interval,
                                                                        std::chrono::steady_clock::duration step) const {
    if (m_lastShown.time_since_epoch().count() == 0 || interval.count() <= 0 || interval > std::chrono::seconds(1))
        return {};
    return m_lastShown + interval - step / 2 - (m_sooner ? step : std::chrono::steady_clock::duration{});
}

void FacadeEvents::ShownPace::shown(std::chrono::steady_clock::time_point tick, std::chrono::steady_clock::time_point arrived,
                                    std::chrono::steady_clock::duration step) {
    // The first picture, or the first after a pause: a start.
    if (m_lastShown.time_since_epoch().count() == 0 || arrived - m_lastShown >= std::chrono::seconds(1)) {
        m_started = arrived;
        startWindow(kSettleWindow);
    }
    m_lastShown = tick;
    m_sooner = false;
    if (arrived - m_started < kStart) return;
    m_leastWait = std::min(m_leastWait, tick - arrived);
    if (++m_counted < m_window) return;
    // Every picture of the window was there a hand-over and a quarter step before it went: the
    // next may go a hand-over sooner and still find its successors there on time.
    m_sooner = m_leastWait > step + step / 4;
    startWindow(kWindow);
}

void FacadeEvents::ShownPace::overtaken() {
    m_sooner = true;
    startWindow(kSettleWindow); // the waits so far were for the place it leaves
}

void FacadeEvents::ShownPace::startWindow(int pictures) {
    m_window = pictures;
    m_counted = 0;
    m_leastWait = std::chrono::steady_clock::duration::max();
}

void FacadeEvents::PictureRhythm::picture(std::chrono::steady_clock::time_point when, int rate) {
    if (m_count && !(when - last() < std::chrono::seconds(1))) m_count = 0; // a pause
    if (m_count == 0) m_next = 0, m_started = when, m_line = {}, m_fit = {}, m_order = 0, m_sinceFit = 0;
    m_times[m_next] = when;
    m_next = (m_next + 1) % kPictures;
    m_count = std::min(m_count + 1, kPictures);
    const double order = m_order++;
    while (m_count > 2 && when - oldest() > kRhythmWindow) --m_count;
    if (m_count < 2) {
        m_interval = {};
        return;
    }
    // The first second's pictures are left out while a second of pictures follows them.
    size_t skip = 0;
    while (m_count - skip > 2 && at(skip) < m_started + kSettle && when - at(skip + 1) >= kSettle) ++skip;
    double chosen = 0;
    double lineSpan = 0;
    if (m_count - skip < 3) { // two pictures: their gap
        chosen = double((when - at(skip)).count());
        m_fit = {};
    } else {
        if (!m_fit.valid || ++m_sinceFit >= kRefit || m_count - skip < kFitAlways) {
            fit(skip);
            m_sinceFit = 0;
        }
        const double recent = m_fit.slope;
        // The long line, from the first picture after the settling on, of the pictures near the
        // recent line.
        const double time = double((when - m_started).count());
        if (when >= m_started + kSettle && std::abs(time - (m_fit.base + m_fit.slope * order)) <= m_fit.near) {
            if (m_line.n >= kLongest) m_line = {}; // begun again now and then: its sums stay exact
            if (m_line.n == 0) m_lineOrder = order;
            m_line.add(order - m_lineOrder, time);
        }
        chosen = recent;
        if (m_line.n > 2) {
            const double whole = m_line.slope();
            if (std::abs(whole - recent) > kNewRate * recent) {
                m_line = {}; // a new rate: a new line from the next picture on
            } else {
                lineSpan = (order - m_lineOrder) * whole;
                if (lineSpan >= double(std::chrono::nanoseconds(kRhythmWindow).count())) chosen = whole;
            }
        }
    }
    // The sender's own rate where it declares one, unless the pictures keep to a slower one,
    // until the long line is long enough to know better (a sender's clock a little off its rate).
    // The decoders pace a live stream at its declared rate: pictures come faster only while they
    // catch up with a backlog (a camera's start, a stall), for seconds, and such a rhythm set the
    // step for the window's length after. So too while the stream settles (a start's burst says
    // nothing of its rate).
    if (rate > 0 && rate <= 1000) {
        const double nominal = 1e9 / double(rate);
        const bool settling = when < m_started + 2 * kSettle;
        const bool slower = chosen > (1 + kNominal) * nominal;
        if (settling || (!slower && lineSpan < double(std::chrono::nanoseconds(kTrustLine).count()))) chosen = nominal;
    }
    m_interval = std::chrono::steady_clock::duration(std::chrono::steady_clock::rep(std::llround(std::max(0.0, chosen))));
}

void FacadeEvents::PictureRhythm::fit(size_t skip) {
    const size_t n = m_count - skip;
    const double first = m_order - double(m_count) + double(skip); // the order of at(skip)
    const auto timeOf = [&](size_t i) { return double((at(skip + i) - m_started).count()); };
    // The median of the slopes between pictures half the window apart, and the median offset.
    const size_t half = n / 2;
    m_scratch.clear();
    for (size_t i = 0; i + half < n; ++i) m_scratch.push_back((timeOf(i + half) - timeOf(i)) / double(half));
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double slope = median(m_scratch);
    m_scratch.clear();
    for (size_t i = 0; i < n; ++i) m_scratch.push_back(timeOf(i) - slope * (first + double(i)));
    const double base = median(m_scratch);
    for (double& r : m_scratch) r = std::abs(r - base);
    const double spread = median(m_scratch) * 1.4826; // the median deviation, as a standard one
    const double near = std::max(3 * spread, double(std::chrono::nanoseconds(kNear).count()));
    // The least-squares line through the pictures near it.
    Line line;
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i), y = timeOf(i);
        if (std::abs(y - (base + slope * (first + x))) <= near) line.add(x, y);
    }
    m_fit.valid = true;
    m_fit.near = near;
    if (line.fits()) {
        m_fit.slope = line.slope();
        m_fit.base = line.at(0) - m_fit.slope * first;
    } else {
        m_fit.slope = slope;
        m_fit.base = base;
    }
}

std::chrono::steady_clock::duration FacadeEvents::mediaDrainStep(std::vector<std::chrono::steady_clock::duration> intervals) {
    intervals.erase(std::remove_if(intervals.begin(), intervals.end(),
                                   [](std::chrono::steady_clock::duration d) { return d.count() <= 0; }),
                    intervals.end());
    if (intervals.empty()) return mediaDrainInterval({});
    std::sort(intervals.begin(), intervals.end());
    const auto bound = intervals.front() + intervals.front() / 20;
    const size_t fastest = size_t(std::upper_bound(intervals.begin(), intervals.end(), bound) - intervals.begin());
    const auto median = fastest % 2 ? intervals[fastest / 2] : (intervals[fastest / 2 - 1] + intervals[fastest / 2]) / 2;
    return mediaDrainInterval(median);
}

void FacadeEvents::drainMedia(bool paced) {
    std::vector<LivePicture> pictures;
    std::vector<std::pair<Key, SoundSource>> sound;
    // A hand-over that had to wait means media comes faster than the interval: the next one is
    // taken by a follow-up a step later, which the main thread schedules itself (no wake-up of it
    // from a decoder thread), until one finds nothing. The step is counted from when this one was
    // due, not from when the main thread came to it (a timer's wake-up is a little late, or
    // early), so the hand-overs keep in step with the pictures; a main thread a whole step
    // behind starts the steps again from now. Pictures that wait for a later hand-over (ShownPace)
    // keep the follow-ups going.
    const bool realClock = std::dynamic_pointer_cast<rt::SystemClock>(rt::Clock::current()) != nullptr;
    bool followUp = false;
    std::chrono::steady_clock::duration next{};
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        sound.swap(m_soundReady);
        const auto step = drainStepLocked(now);
        const auto due = m_plannedMediaDrain.time_since_epoch().count() != 0 ? m_plannedMediaDrain : m_lastMediaDrain + step;
        m_lastMediaDrain = paced && now > due - step / 4 && now < due + step ? due : now;
        const auto tick = m_lastMediaDrain;
        size_t waiting = 0;
        for (const Key& k : m_liveReady) {
            LiveChannel& channel = m_channels[k];
            auto& slot = channel.slot;
            if (slot.earlier) {
                Rhythm& r = channel.rhythm;
                r.shown.shown(tick, slot.earlierArrived, step);
                r.shown.overtaken();
                pictures.push_back(std::move(*slot.earlier));
                slot.earlier.reset();
                if (slot.picture) { // waits for its place after the one that went
                    slot.holdUntil = r.shown.holdUntil(r.pictures.interval(), step);
                    m_liveReady[waiting++] = k;
                    continue;
                }
                slot.posted = false;
                continue;
            }
            if (slot.picture && slot.holdUntil > tick) {
                m_liveReady[waiting++] = k; // its hand-over is a later one
                continue;
            }
            slot.posted = false;
            if (!slot.picture) continue;
            channel.rhythm.shown.shown(tick, slot.arrived, step);
            pictures.push_back(std::move(*slot.picture));
            slot.picture.reset();
        }
        m_liveReady.resize(waiting);
        m_mediaDrainPosted = waiting != 0; // the follow-up hands them over
        followUp = realClock && (paced || waiting != 0);
        m_plannedMediaDrain = followUp ? m_lastMediaDrain + step : std::chrono::steady_clock::time_point{};
        next = m_lastMediaDrain + step - now;
        m_followUpScheduled = followUp;
        ++m_stats.mediaDrains;
    }
    if (followUp)
        rt::dispatch_after(std::chrono::duration_cast<rt::Duration>(next), rt::mainQueue(),
                           [weak = weak_from_this()] {
                               if (auto self = weak.lock()) self->mediaFollowUp();
                           });
    // Sound that comes meanwhile goes with its source's blocks.
    if (!pictures.empty()) {
        const auto subs = subscriptions();
        for (const LivePicture& p : pictures) drainLive(p, subs);
    }
    for (const auto& [k, source] : sound) drainSound(k, source);
}

void FacadeEvents::drainLive(const LivePicture& p, const std::vector<std::weak_ptr<Subscription>>& subs) {
    deliverTo(subs, [&](const Interest& i) { return i.watchesChannel(p.devID, p.channel); },
              [&](const Handlers& h) {
                  if (h.onPicture) h.onPicture(p);
              });
}

void FacadeEvents::onPlaybackPicture(const dev::PlaybackPicture& e) {
    const int devID = e.devID;
    const VideoPicture& picture = e.picture;
    const double percent = e.percent;
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        ++m_stats.picturesReceived;
    }
    if (!anyoneWants([&](const Entry& e) { return e.playback && e.interest.watchesDevice(devID); })) return;
    rt::ImageBufferPool* pool = nullptr;
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        pool = &m_playbackPools[devID];
    }
    PlaybackPicture p;
    p.devID = devID;
    p.picture = imageOf(picture, *pool);
    if (p.picture.empty()) return;
    p.percent = percent;
    std::optional<PlaybackPicture> older;
    bool post = false;
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        auto& slot = m_playback[devID];
        ++m_stats.picturesCopied;
        if (slot.picture) {
            ++m_stats.picturesReplaced;
            older = std::move(slot.picture);
        }
        slot.picture = std::move(p);
        post = !slot.posted;
        slot.posted = true;
    }
    if (post)
        rt::dispatch_async(rt::mainQueue(), [weak = weak_from_this(), devID] {
            if (auto self = weak.lock()) self->drainPlayback(devID);
        });
}

void FacadeEvents::drainPlayback(int devID) {
    std::optional<PlaybackPicture> p;
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        auto& slot = m_playback[devID];
        p = std::move(slot.picture);
        slot.picture.reset();
        slot.posted = false;
    }
    if (!p) return;
    deliverNow([&](const Interest& i) { return i.watchesDevice(devID); },
               [&](const Handlers& h) {
                   if (h.onPlaybackPicture) h.onPlaybackPicture(*p);
               });
}

// ---- Sound: in order, bounded per source ----

void FacadeEvents::onSound(SoundSource source, int devID, int channel, const uint8_t* pcm, int length,
                           int sampleRate) {
    if (!pcm || length <= 0) return;
    const bool live = source == SoundSource::Live;
    if (!anyoneWants([&](const Entry& e) {
            return e.sound &&
                   (live ? e.interest.wantsLiveSound(devID, channel) : e.interest.watchesDevice(devID));
        }))
        return;
    SoundBlock b;
    b.source = source;
    b.devID = devID;
    b.channel = channel;
    b.pcm.assign(pcm, pcm + length);
    b.sampleRate = sampleRate;
    const Key key{devID, channel};
    MediaDrain drain;
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        auto& q = m_sound[{key, source}];
        if (q.blocks.size() >= kMaxPendingSoundBlocks) q.blocks.erase(q.blocks.begin());
        q.blocks.push_back(std::move(b));
        if (!q.posted) {
            q.posted = true;
            m_soundReady.emplace_back(key, source);
        }
        drain = requestMediaDrainLocked();
    }
    postMediaDrain(drain);
}

void FacadeEvents::drainSound(Key key, SoundSource source) {
    std::vector<SoundBlock> blocks;
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        auto& q = m_sound[{key, source}];
        blocks.swap(q.blocks);
        q.posted = false;
    }
    const bool live = source == SoundSource::Live;
    for (const auto& b : blocks)
        deliverNow(
            [&](const Interest& i) {
                return live ? i.wantsLiveSound(key.first, key.second) : i.watchesDevice(key.first);
            },
            [&](const Handlers& h) {
                if (h.onSound) h.onSound(b);
            });
}

// ---- Alarms, record lists, download progress ----

void FacadeEvents::onAlarm(const dev::Alarm& e) {
    const int devID = e.devID, alarmType = e.type;
    const uint8_t* alarmInfo = e.info.data();
    const int length = int(e.info.size());
    auto a = std::make_shared<AlarmEvent>();
    a->devID = devID;
    a->type = alarmType;
    if (alarmInfo && length > 0) a->info.assign(alarmInfo, alarmInfo + length);
    if (a->info.size() >= 4)
        a->channelMask = uint32_t(a->info[0]) | uint32_t(a->info[1]) << 8 | uint32_t(a->info[2]) << 16 |
                         uint32_t(a->info[3]) << 24;
    const uint32_t mask = a->channelMask;
    if (!anyoneWants([&](const Entry& e) { return e.alarm && e.interest.watchesAlarm(devID, mask); })) return;
    post([devID, mask](const Interest& i) { return i.watchesAlarm(devID, mask); },
         [a](const Handlers& h) {
             if (h.onAlarm) h.onAlarm(*a);
         });
}

void FacadeEvents::onRecordList(const dev::RecordList& e) {
    const int devID = e.devID;
    const std::vector<DirInfo>& files = e.files;
    if (!anyoneWants([&](const Entry& e) { return e.records && e.interest.watchesDevice(devID); })) return;
    auto r = std::make_shared<RecordList>();
    r->devID = devID;
    r->files = files;
    post([devID](const Interest& i) { return i.watchesDevice(devID); },
         [r](const Handlers& h) {
             if (h.onRecordList) h.onRecordList(*r);
         });
}

void FacadeEvents::onDownloadProgress(const dev::DownloadProgress& e) {
    const int devID = e.devID;
    const double percent = e.percent;
    if (!anyoneWants([&](const Entry& e) { return e.download && e.interest.watchesDevice(devID); })) return;
    bool post = false;
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        auto& slot = m_downloads[devID];
        slot.percent = percent;
        post = !slot.posted;
        slot.posted = true;
    }
    if (post)
        rt::dispatch_async(rt::mainQueue(), [weak = weak_from_this(), devID] {
            if (auto self = weak.lock()) self->drainDownload(devID);
        });
}

void FacadeEvents::drainDownload(int devID) {
    DownloadProgress d;
    d.devID = devID;
    {
        std::lock_guard<std::mutex> l(m_stateMu);
        auto& slot = m_downloads[devID];
        d.percent = slot.percent;
        slot.posted = false;
    }
    deliverNow([&](const Interest& i) { return i.watchesDevice(devID); },
               [&](const Handlers& h) {
                   if (h.onDownloadProgress) h.onDownloadProgress(d);
               });
}

// ---- Configuration answers ----

void FacadeEvents::onConfig(ConfigAnswer answer) {
    const int devID = answer.devID;
    if (!anyoneWants([&](const Entry& e) { return e.config && e.interest.watchesDevice(devID); })) return;
    auto a = std::make_shared<ConfigAnswer>(std::move(answer));
    post([devID](const Interest& i) { return i.watchesDevice(devID); },
         [a](const Handlers& h) {
             if (h.onConfigAnswer) h.onConfigAnswer(*a);
         });
}

} // namespace base

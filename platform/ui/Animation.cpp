/*
 * Runs every view and layer animation from one shared engine, driven by a repeating 60 Hz timer on
 * the main run loop. beginAnimations or animate push a transaction that holds the settings, and
 * recordChange turns each changed property bit into a Track tied to that transaction's Group.
 * addAnimation and addTransition create entries that each get a group of their own. tick walks
 * tracks and transitions, drops those that are done or whose view died, and recomputes each
 * touched view's presentation. Each group counts its live entries, and once its last entry ends
 * after commit, the group is queued so its completion runs in start order.
 */
#include "platform/ui/Animation.h"

#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace ui {

namespace {

using TimePoint = rt::Clock::TimePoint;

// duration_cast truncates toward zero to rt::Duration's tick; toDuration(1.0 / 60) gives the timer
// period.
rt::Duration toDuration(double s) {
    return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s));
}
double toSeconds(rt::Duration d) { return std::chrono::duration<double>(d).count(); }

// One completion unit, shared by all entries of a transaction or by one layer animation. live
// counts entries still running. finished turns false once any entry ends early. committed holds
// completion back until the transaction commits. completed stops the group from being queued
// twice.
struct Group {
    uint64_t seq = 0;
    std::string name;
    std::function<void(bool)> completion;
    std::function<void(const std::string&, bool)> didStop;
    int live = 0;
    bool finished = true;
    bool committed = false;
    bool completed = false;
};

// One animated property of one view. The transaction form always sets a single property bit. begin
// already includes the delay. from and to hold whole geometries, of which only the bits in
// property are applied.
struct Track {
    std::weak_ptr<View> view;
    View* raw = nullptr;
    int property = 0;
    ViewGeometry from, to;
    std::string key;  // layer animations only
    bool layer = false;
    TimePoint begin{};
    double duration = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    double repeatCount = 0;
    bool autoreverse = false;
    bool blocks = false;
    std::shared_ptr<Group> group;
};

// A running transition; state is the same object the view holds as transitionState, so drawing
// reads its start and snapshot.
struct Trans {
    std::weak_ptr<View> view;
    View* raw = nullptr;
    std::shared_ptr<TransitionState> state;
    std::shared_ptr<Group> group;
};

// Settings of one open transaction. start is fixed at begin, so every change recorded in the block
// starts together. disabled marks a performWithoutAnimation frame. transitions collects states
// that are given the final duration and curve at commit.
struct Tx {
    std::string name;
    double duration = 0.2;
    double delay = 0;
    AnimationOptions options;
    double repeatCount = 0;
    std::shared_ptr<Group> group;
    TimePoint start{};
    bool disabled = false;
    std::vector<std::shared_ptr<TransitionState>> transitions;
};

// stack holds nested transactions with the innermost at the back. completionPosted keeps
// runCompletions from being posted more than once at a time.
struct Engine {
    std::vector<Tx> stack;
    std::vector<Track> tracks;
    std::vector<Trans> transitions;
    std::vector<std::shared_ptr<Group>> toComplete;
    std::shared_ptr<rt::Timer> timer;
    uint64_t nextSeq = 1;
    bool completionPosted = false;
    bool dormant = false; // ticks stopped: nothing that runs shows
};

Engine& engine() {
    static Engine* e = new Engine();  // main thread only; never destroyed (timers may outlive statics)
    return *e;
}

// Lies above every AnimatedProperty bit (the highest is 16), and recordChange's bit loop stops at
// kAnimateBackgroundColor, so only addAnimation sets it.
constexpr int kRotationTrack = 1 << 10;

// Only the bits set in prop are written, so several tracks on one view combine into one geometry,
// each overwriting just its own field.
void applyInterpolated(ViewGeometry& g, int prop, const ViewGeometry& a, const ViewGeometry& b, double f) {
    if (prop & kAnimateCenter) g.center = gfx::lerp(a.center, b.center, f);
    if (prop & kAnimateBounds) g.bounds = {gfx::lerp(a.bounds.origin, b.bounds.origin, f), gfx::lerp(a.bounds.size, b.bounds.size, f)};
    if (prop & kAnimateTransform) g.transform = gfx::lerp(a.transform, b.transform, f);
    if (prop & kAnimateAlpha) g.alpha = gfx::lerp(a.alpha, b.alpha, f);
    if (prop & kAnimateBackgroundColor) g.backgroundColor = gfx::lerp(a.backgroundColor, b.backgroundColor, f);
}

// Where a track is at `now`: the eased fraction, and whether it has run its course.
double trackFraction(const Track& t, TimePoint now, bool& done) {
    // Example: duration 1, autoreverse, repeatCount 1 gives cycle 2 and total 4. At elapsed 1.5,
    // fmod gives 1.5, so phase 1.5 folds to 0.5 on the way back. From 4 onward the track is done
    // at fraction 0. With kRepeatForever the total is infinite, so the track is never done.
    double elapsed = toSeconds(now - t.begin);
    done = false;
    if (elapsed < 0) return 0;  // waiting out its delay: the old value shows
    if (t.duration <= 0) {
        done = true;
        return 1;
    }
    double cycle = t.duration * (t.autoreverse ? 2 : 1);
    double total = cycle * (1 + t.repeatCount);
    if (elapsed >= total) {
        done = true;
        return t.autoreverse ? 0 : 1;
    }
    // phase exceeds 1 only with autoreverse, since without it fmod stays below one duration.
    double phase = std::fmod(elapsed, cycle) / t.duration;
    if (phase > 1) phase = 2 - phase;
    return applyCurve(t.curve, std::clamp(phase, 0.0, 1.0));
}

void ensureTimer();
void postCompletions();

// Whether an entry belongs to `v` (a dead view's entry never matches a new view at its address).
template <class Entry>
bool belongsTo(const Entry& e, const View& v) {
    return e.raw == &v && !e.view.expired();
}

// The group is queued only when its last live entry ends and it has committed. Example: a block
// with two changes has live 2; the first end leaves 1, the second leaves 0 and queues it.
void groupTrackEnded(const std::shared_ptr<Group>& g, bool finished) {
    if (!g) return;
    if (!finished) g->finished = false;
    if (--g->live <= 0 && g->committed && !g->completed) {
        g->completed = true;
        engine().toComplete.push_back(g);
    }
}

// Recomputes what `view` shows from its running tracks.
void updatePresentation(View& view, TimePoint now) {
    auto& e = engine();
    bool any = false;
    // Starts from the model, so properties with no running track show their model value.
    ViewGeometry g = view.model();
    for (auto& t : e.tracks) {
        if (!belongsTo(t, view)) continue;
        bool done = false;
        double f = trackFraction(t, now, done);
        // A done track contributes nothing, so the view shows its model (final) value even before
        // tick removes the track.
        if (done) continue;
        any = true;
        // Rotation tracks carry their angle in the alpha fields (see addAnimation).
        if (t.property & kRotationTrack) g.transform = Affine::rotation(gfx::lerp(t.from.alpha, t.to.alpha, f));
        else applyInterpolated(g, t.property, t.from, t.to, f);
    }
    // With no running track the presentation is cleared and drawing falls back to the model.
    if (any) view.setPresentation(g);
    else if (view.hasPresentation()) view.setPresentation(std::nullopt);
}

void removeTrackAt(size_t i, bool finished) {
    auto& e = engine();
    // Callers walk the list from the end, so erasing at i never shifts an entry they have yet to
    // visit.
    Track t = std::move(e.tracks[i]);
    e.tracks.erase(e.tracks.begin() + std::ptrdiff_t(i));
    auto v = t.view.lock();
    // Undoes the +1 that recordChange added for this track; tracks from addAnimation never block.
    if (v && t.blocks) v->setAnimationBlocksInteraction(-1);
    groupTrackEnded(t.group, finished);
}

void removeTransitionAt(size_t i, bool finished) {
    auto& e = engine();
    Trans t = std::move(e.transitions[i]);
    e.transitions.erase(e.transitions.begin() + std::ptrdiff_t(i));
    if (auto v = t.view.lock()) {
        // Cleared only while the view still holds this transition's state.
        if (v->transitionState() == t.state) v->transitionState().reset();
        v->invalidate();
    }
    if (t.state->transition.didStop) {
        auto fn = t.state->transition.didStop;
        bool fin = finished;
        // didStop runs on a later turn of the main loop, not while a caller such as tick is still
        // walking the transitions.
        rt::RunLoop::main().post([fn, fin] { fn(fin); });
    }
    groupTrackEnded(t.group, finished);
}

void runCompletions() {
    auto& e = engine();
    // The flag is cleared and the list taken out first, so groups queued by these callbacks are
    // posted as a new batch.
    e.completionPosted = false;
    auto list = std::move(e.toComplete);
    // A moved-from vector is only valid, not guaranteed empty; clear makes it empty.
    e.toComplete.clear();
    // Groups ending in one batch run in start order. Example: seq 5 queued before seq 3 still runs
    // after it.
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a->seq < b->seq; });
    for (auto& g : list) {
        if (g->completion) g->completion(g->finished);
        if (g->didStop) g->didStop(g->name, g->finished);
    }
}

void postCompletions() {
    auto& e = engine();
    if (e.toComplete.empty() || e.completionPosted) return;
    e.completionPosted = true;
    rt::RunLoop::main().post(runCompletions);
}

void ensureTimer() {
    auto& e = engine();
    // Every caller that adds or replaces work clears dormancy; a still-valid timer is reused.
    e.dormant = false;
    if (e.timer && e.timer->isValid()) return;
    e.timer = rt::Timer::schedule(toDuration(1.0 / 60), true, [](rt::Timer&) { Animation::tick(); }, rt::RunLoop::main());
}

// A fresh group for one-off layer animations and transitions.
std::shared_ptr<Group> singleGroup() {
    auto g = std::make_shared<Group>();
    g->seq = engine().nextSeq++;
    // Committed at once because no transaction has to close first; callers set live to 1.
    g->committed = true;
    return g;
}

}  // namespace

// Maps linear progress t to eased progress. Linear returns t, and any other value than EaseIn and
// EaseOut uses both control points 0.42 and 0.58.
double applyCurve(AnimationCurve curve, double t) {
    t = std::clamp(t, 0.0, 1.0);
    double x1, y1, x2, y2;
    switch (curve) {
    case AnimationCurve::Linear: return t;
    case AnimationCurve::EaseIn: x1 = 0.42, y1 = 0, x2 = 1, y2 = 1; break;
    case AnimationCurve::EaseOut: x1 = 0, y1 = 0, x2 = 0.58, y2 = 1; break;
    default: x1 = 0.42, y1 = 0, x2 = 0.58, y2 = 1; break;
    }
    // Solve x(s) = t for the cubic Bezier (0,0) (x1,y1) (x2,y2) (1,1) by bisection, then y(s).
    auto bez = [](double a, double b, double s) {
        double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    // x(s) rises steadily because x1 and x2 lie in [0, 1], so bisection finds its one root. After
    // 50 halvings, s is within 2^-50 of it. Example: EaseInOut at t 0.5 gives s 0.5 and y 0.5.
    double lo = 0, hi = 1, s = t;
    for (int i = 0; i < 50; ++i) {
        s = (lo + hi) / 2;
        if (bez(x1, x2, s) < t) lo = s;
        else hi = s;
    }
    return bez(y1, y2, s);
}

double TransitionState::progress(rt::Clock::TimePoint now) const {
    // A transition with zero duration counts as complete at once.
    if (transition.duration <= 0) return 1;
    // Before start (a delayed commit), f is negative and clamps to 0.
    double f = toSeconds(now - start) / transition.duration;
    return applyCurve(transition.curve, std::clamp(f, 0.0, 1.0));
}

// ---- Transactions ----

void Animation::beginAnimations(const std::string& name) {
    // Each begin gets a new group with the next seq, so completions keep start order. The duration
    // defaults to 0.2 s, and the delay counts from this call.
    auto& e = engine();
    Tx tx;
    tx.name = name;
    tx.group = std::make_shared<Group>();
    tx.group->seq = e.nextSeq++;
    tx.group->name = name;
    tx.start = rt::Clock::current()->now();
    e.stack.push_back(std::move(tx));
}

void Animation::setAnimationDuration(double s) {
    // These setters change only the innermost transaction and are ignored with no open block.
    // Tracks already recorded keep the values they copied.
    if (!engine().stack.empty()) engine().stack.back().duration = std::max(0.0, s);
}
void Animation::setAnimationDelay(double s) {
    if (!engine().stack.empty()) engine().stack.back().delay = std::max(0.0, s);
}
void Animation::setAnimationCurve(AnimationCurve c) {
    if (!engine().stack.empty()) engine().stack.back().options.curve = c;
}
void Animation::setAnimationRepeatCount(double n) {
    // Count 1 means one cycle, stored as 0 extra; count 3 stores 2. Counts of 1 or below store 0,
    // and infinity stays infinite.
    if (!engine().stack.empty()) engine().stack.back().repeatCount = std::max(0.0, n - 1);
}
void Animation::setAnimationRepeatAutoreverses(bool on) {
    if (!engine().stack.empty()) engine().stack.back().options.autoreverse = on;
}
void Animation::setAnimationAllowsUserInteraction(bool on) {
    if (!engine().stack.empty()) engine().stack.back().options.allowUserInteraction = on;
}
void Animation::setAnimationDidStop(std::function<void(const std::string&, bool)> fn) {
    if (!engine().stack.empty()) engine().stack.back().group->didStop = std::move(fn);
}

void Animation::setAnimationTransition(TransitionType type, View* view) {
    auto& e = engine();
    if (e.stack.empty() || !view) return;
    Transition t;
    t.type = type;
    // The duration copied here is overwritten at commit by the transaction's final duration and
    // curve.
    t.subtype = TransitionSubtype::FromBottom;
    t.duration = e.stack.back().duration;
    addTransition(*view, t, "transition");
    // addTransition made its own group; hand the transition to this transaction's group instead.
    if (!e.transitions.empty() && belongsTo(e.transitions.back(), *view)) {
        auto& tr = e.transitions.back();
        auto own = tr.group;
        // Zeroing live and marking it completed means the discarded group can never be queued.
        own->live = 0;
        own->completed = true;
        tr.group = e.stack.back().group;
        // The transaction's completion now waits for the transition as well.
        tr.group->live++;
        e.stack.back().transitions.push_back(tr.state);
    }
}

void Animation::commitAnimations() {
    auto& e = engine();
    if (e.stack.empty()) return;
    Tx tx = std::move(e.stack.back());
    e.stack.pop_back();
    auto now = rt::Clock::current()->now();
    for (auto& ts : tx.transitions) {
        ts->transition.duration = tx.duration;
        ts->transition.curve = tx.options.curve;
        // Transitions start at commit time plus delay, while tracks began at begin time plus
        // delay.
        ts->start = now + toDuration(tx.delay);
    }
    tx.group->committed = true;
    // Example: animate with a block that changes nothing leaves live at 0.
    if (tx.group->live <= 0 && !tx.group->completed) {
        // Nothing animatable changed: the completion still runs, on the next turn.
        tx.group->completed = true;
        e.toComplete.push_back(tx.group);
        postCompletions();
    }
    ensureTimer();
    // The extra tick evaluates the new tracks on the next turn as well as on the timer.
    rt::RunLoop::main().post([] { Animation::tick(); });
}

void Animation::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion) {
    animate(duration, 0, AnimationOptions{}, animations, std::move(completion));
}

void Animation::animate(double duration, double delay, AnimationOptions options, const std::function<void()>& animations,
                        std::function<void(bool)> completion) {
    beginAnimations();
    auto& tx = engine().stack.back();
    tx.duration = std::max(0.0, duration);
    tx.delay = std::max(0.0, delay);
    tx.options = options;
    // Unlike setAnimationRepeatCount, this stores the extra cycles directly: 0 or forever.
    tx.repeatCount = options.repeat ? kRepeatForever : 0;
    tx.group->completion = std::move(completion);
    if (animations) animations();
    commitAnimations();
}

void Animation::performWithoutAnimation(const std::function<void()>& changes) {
    auto& e = engine();
    Tx tx;
    // The disabled frame makes isInAnimationBlock false inside, even within an outer block. It is
    // popped without commit, so its group never completes.
    tx.disabled = true;
    tx.group = std::make_shared<Group>();
    e.stack.push_back(std::move(tx));
    if (changes) changes();
    e.stack.pop_back();
}

bool Animation::isInAnimationBlock() {
    auto& e = engine();
    return !e.stack.empty() && !e.stack.back().disabled;
}

bool Animation::recordChange(View& view, int property, const ViewGeometry& from, const ViewGeometry& to) {
    auto& e = engine();
    // A new value replaces any running animation of the same property of the view.
    bool removed = false;
    // Runs inside or outside a block. Walking backward keeps erasure safe, and layer tracks are
    // untouched. Overlapping bits are stripped, and only a track left with no bits is removed,
    // marking its group unfinished.
    for (size_t i = e.tracks.size(); i-- > 0;) {
        Track& t = e.tracks[i];
        if (!belongsTo(t, view) || t.layer) continue;
        int overlap = t.property & property;
        if (!overlap) continue;
        t.property &= ~overlap;
        if (t.property == 0) removeTrackAt(i, false);
        removed = true;
    }
    // A view not owned by a shared_ptr has an empty weak_from_this and is never animated.
    bool animate = isInAnimationBlock() && !view.weak_from_this().expired();
    if (animate) {
        Tx& tx = e.stack.back();
        // One track per bit: changing center and bounds together gives two tracks, each in the
        // same group.
        for (int bit = 1; bit <= kAnimateBackgroundColor; bit <<= 1) {
            if (!(property & bit)) continue;
            Track t;
            t.view = view.weak_from_this();
            t.raw = &view;
            t.property = bit;
            t.from = from;
            t.to = to;
            // Changes recorded late in the block still start at the block's start.
            t.begin = tx.start + toDuration(tx.delay);
            t.duration = tx.duration;
            t.curve = tx.options.curve;
            t.repeatCount = tx.repeatCount;
            t.autoreverse = tx.options.autoreverse;
            t.blocks = !tx.options.allowUserInteraction;
            t.group = tx.group;
            tx.group->live++;
            // Each blocking track adds one to the view's count, and removeTrackAt takes it back.
            if (t.blocks) view.setAnimationBlocksInteraction(+1);
            e.tracks.push_back(std::move(t));
        }
    }
    if (removed || animate) {
        // Posted so that groups emptied by replacement get their completions.
        postCompletions();
        ensureTimer();
    }
    return animate;
}

void Animation::modelChanged(View& view) {
    // Skipped unless the view shows something other than its model or has running entries.
    if (!view.hasPresentation() && !hasRunningAnimations(view)) return;
    updatePresentation(view, rt::Clock::current()->now());
}

// ---- Layer animations ----

void Animation::addAnimation(View& view, const BasicAnimation& a, const std::string& key) {
    if (view.weak_from_this().expired()) return;
    // The old animation under this key ends with finished false. An unknown key path below still
    // removes it but adds nothing.
    removeAnimation(view, key);
    Track t;
    t.view = view.weak_from_this();
    t.raw = &view;
    t.layer = true;
    t.key = key;
    // Both ends start as the model, so only the fields set below differ.
    t.from = view.model();
    t.to = view.model();
    if (a.keyPath == "position") {
        t.property = kAnimateCenter;
        t.from.center = a.fromPoint;
        t.to.center = a.toPoint;
    } else if (a.keyPath == "opacity") {
        t.property = kAnimateAlpha;
        t.from.alpha = a.fromValue;
        t.to.alpha = a.toValue;
    } else if (a.keyPath == "transform.rotation.z" || a.keyPath == "transform.rotation") {
        t.property = kAnimateTransform;
        t.from.transform = Affine::rotation(a.fromValue);
        t.to.transform = Affine::rotation(a.toValue);
    } else if (a.keyPath == "transform.scale") {
        t.property = kAnimateTransform;
        t.from.transform = Affine::scale(a.fromValue, a.fromValue);
        t.to.transform = Affine::scale(a.toValue, a.toValue);
    } else if (a.keyPath == "bounds.size") {
        t.property = kAnimateBounds;
        t.from.bounds.size = {a.fromPoint.x, a.fromPoint.y};
        t.to.bounds.size = {a.toPoint.x, a.toPoint.y};
    } else {
        return;
    }
    t.begin = rt::Clock::current()->now() + toDuration(a.delay);
    t.duration = a.duration;
    t.curve = a.curve;
    t.repeatCount = a.repeatCount;
    t.autoreverse = a.autoreverses;
    t.group = singleGroup();
    // didStop becomes the group completion, called with finished.
    if (a.didStop) t.group->completion = a.didStop;
    t.group->live = 1;
    auto& e = engine();
    // The angle is interpolated and turned into a matrix per frame. Interpolating matrices from 0
    // to 2π would show no turn at all, since both ends are the same matrix; by angle, fraction
    // 0.25 gives π/2.
    if (t.property == kAnimateTransform && a.keyPath.rfind("transform.rotation", 0) == 0) {
        // Rotations are tracked by angle so that turns of 2 pi and more show.
        t.from.alpha = a.fromValue;
        t.to.alpha = a.toValue;
        t.property = kAnimateTransform | kRotationTrack;
    }
    e.tracks.push_back(std::move(t));
    ensureTimer();
    rt::RunLoop::main().post([] { Animation::tick(); });
}

void Animation::addTransition(View& view, const Transition& transition, const std::string& key) {
    auto& e = engine();
    // A view keeps one transition: older ones end unfinished and their didStop is posted.
    for (size_t i = e.transitions.size(); i-- > 0;)
        if (belongsTo(e.transitions[i], view)) removeTransitionAt(i, false);
    auto st = std::make_shared<TransitionState>();
    st->transition = transition;
    st->key = key;
    st->start = rt::Clock::current()->now();
    // Outside a window, no snapshot is taken and the snapshot stays empty.
    if (Window* w = view.window()) st->snapshot = w->snapshotView(view);
    view.transitionState() = st;
    Trans tr;
    tr.view = view.weak_from_this();
    tr.raw = &view;
    tr.state = st;
    tr.group = singleGroup();
    tr.group->live = 1;
    e.transitions.push_back(std::move(tr));
    view.invalidate();
    ensureTimer();
    rt::RunLoop::main().post([] { Animation::tick(); });
}

// Any transition already running on the view is replaced.
void Animation::crossFade(View& view, double duration) {
    Transition t;
    t.type = TransitionType::Fade;
    t.duration = duration;
    addTransition(view, t, "crossFade");
}

void Animation::removeAnimation(View& view, const std::string& key) {
    auto& e = engine();
    for (size_t i = e.tracks.size(); i-- > 0;)
        if (belongsTo(e.tracks[i], view) && e.tracks[i].layer && e.tracks[i].key == key) removeTrackAt(i, false);
    for (size_t i = e.transitions.size(); i-- > 0;)
        if (belongsTo(e.transitions[i], view) && e.transitions[i].state->key == key) removeTransitionAt(i, false);
    // Recomputed at once, so the removed animation's effect vanishes without waiting for a tick.
    updatePresentation(view, rt::Clock::current()->now());
    postCompletions();
}

void Animation::removeAllAnimations(View& view) {
    auto& e = engine();
    // Only layer tracks go; tracks from animation blocks keep running.
    for (size_t i = e.tracks.size(); i-- > 0;)
        if (belongsTo(e.tracks[i], view) && e.tracks[i].layer) removeTrackAt(i, false);
    for (size_t i = e.transitions.size(); i-- > 0;)
        if (belongsTo(e.transitions[i], view)) removeTransitionAt(i, false);
    updatePresentation(view, rt::Clock::current()->now());
    postCompletions();
}

// Layer track keys come first, then transition keys, each in engine order.
std::vector<std::string> Animation::animationKeys(const View& view) {
    std::vector<std::string> keys;
    for (auto& t : engine().tracks)
        if (belongsTo(t, view) && t.layer) keys.push_back(t.key);
    for (auto& t : engine().transitions)
        if (belongsTo(t, view)) keys.push_back(t.state->key);
    return keys;
}

size_t Animation::activeCount() { return engine().tracks.size() + engine().transitions.size(); }

// Every transition counts, since each ends by duration; a track is excluded only when its
// repeatCount is infinite.
size_t Animation::finiteCount() {
    size_t n = engine().transitions.size();
    for (auto& t : engine().tracks)
        if (std::isfinite(t.repeatCount)) ++n;
    return n;
}

bool Animation::hasRunningAnimations(const View& view) {
    for (auto& t : engine().tracks)
        if (belongsTo(t, view)) return true;
    for (auto& t : engine().transitions)
        if (belongsTo(t, view)) return true;
    return false;
}

void Animation::tick() {
    auto& e = engine();
    auto now = rt::Clock::current()->now();
    std::vector<std::shared_ptr<View>> touched;
    // Backward so erasure is safe. Entries of dead views end unfinished.
    for (size_t i = e.tracks.size(); i-- > 0;) {
        Track& t = e.tracks[i];
        auto v = t.view.lock();
        if (!v) {
            removeTrackAt(i, false);
            continue;
        }
        bool done = false;
        // Only done is used here; presentations are recomputed per view below.
        trackFraction(t, now, done);
        // Views of tracks ending now are included too, so their presentation returns to the model.
        touched.push_back(v);
        if (done) removeTrackAt(i, true);
    }
    // Sorting and uniquing by pointer makes each view recomputed once.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (auto& v : touched) updatePresentation(*v, now);
    for (size_t i = e.transitions.size(); i-- > 0;) {
        Trans& t = e.transitions[i];
        auto v = t.view.lock();
        if (!v) {
            removeTransitionAt(i, false);
            continue;
        }
        v->invalidate();
        double elapsed = toSeconds(now - t.state->start);
        // Elapsed is negative while a committed delay runs, so the transition waits.
        if (elapsed >= t.state->transition.duration) removeTransitionAt(i, true);
    }
    // The timer stops when nothing is left; the next recordChange or add restarts it.
    if (e.tracks.empty() && e.transitions.empty() && e.timer) {
        e.timer->invalidate();
        e.timer.reset();
    }
    // Spinners that nobody can see (a hidden page, a row scrolled away) need no ticks: they stop
    // until the window changes. Animations that end keep ticking so that they end on time.
    if (!e.tracks.empty() && e.transitions.empty() && finiteCount() == 0 &&
        std::none_of(touched.begin(), touched.end(), [](const std::shared_ptr<View>& v) { return v->isShowing(); })) {
        // touched holds only views with a live track this tick. A single finite track or any
        // transition keeps the ticks going.
        if (e.timer) e.timer->invalidate();
        e.timer.reset();
        e.dormant = true;
    }
    // Completions run directly; a runCompletions already posted then finds the list empty.
    if (!e.toComplete.empty()) runCompletions();
}

void Animation::wakeDormant() {
    auto& e = engine();
    if (!e.dormant) return;
    e.dormant = false;
    // Nothing is restarted when every entry ended meanwhile.
    if (e.tracks.empty() && e.transitions.empty()) return;
    ensureTimer();
    rt::RunLoop::main().post([] { Animation::tick(); });
}

bool Animation::isDormant() { return engine().dormant; }

// Interaction counts and presentations are restored, but no completion or didStop runs. Open
// transactions and queued groups are dropped.
void Animation::resetAll() {
    auto& e = engine();
    for (auto& t : e.tracks)
        if (auto v = t.view.lock()) {
            if (t.blocks) v->setAnimationBlocksInteraction(-1);
            v->setPresentation(std::nullopt);
        }
    for (auto& t : e.transitions)
        if (auto v = t.view.lock()) v->transitionState().reset();
    e.tracks.clear();
    e.transitions.clear();
    e.toComplete.clear();
    e.stack.clear();
    if (e.timer) e.timer->invalidate();
    e.timer.reset();
    e.dormant = false;
}

}  // namespace ui

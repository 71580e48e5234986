// The delegates of the control connection, the two kinds of media connection and the device
// object: clearing one from another thread returns only once a callback already running in it has
// returned, no callback reaches it afterwards, and a clear from inside its own callback returns.
// The control and media connections are fed bytes directly; the device object talks to the
// simulated recorder on loopback.
#include "DeviceRig.h"

#include "sdk/protocol/channel/AVMainChannel.h"
#include "sdk/protocol/media/AVSubChannel.h"
#include "sdk/protocol/media/AVVideoChannel.h"
#include "tools/devsim/Media.h"
#include "tools/devsim/Wire.h"
#include "support/QuietMainChannel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// What one listener heard. The first callback may be held until release(); callbacks that start
// after the listener was cleared are counted apart.
struct Probe {
    std::mutex mu;
    std::condition_variable cv;
    bool holdFirst = false;
    bool released = false;
    bool cleared = false;
    int entered = 0;
    int afterClear = 0;
    std::function<void()> inside; // run (once) from inside the first callback, unlocked

    void hit() {
        std::function<void()> run;
        {
            std::unique_lock<std::mutex> l(mu);
            ++entered;
            if (cleared) ++afterClear;
            cv.notify_all();
            if (entered == 1) run = std::move(inside);
            if (holdFirst && entered == 1) cv.wait(l, [&] { return released; });
        }
        if (run) run();
    }
    void release() {
        std::lock_guard<std::mutex> l(mu);
        released = true;
        cv.notify_all();
    }
    void markCleared() {
        std::lock_guard<std::mutex> l(mu);
        cleared = true;
        cv.notify_all();
    }
    bool waitEntered(int n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, [&] { return entered >= n; });
    }
    bool waitCleared(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, limit, [&] { return cleared; });
    }
    int count(int Probe::*field) {
        std::lock_guard<std::mutex> l(mu);
        return this->*field;
    }
};

// One object whose delegate is guarded.
struct Subject {
    virtual ~Subject() = default;
    // False (with a failure added) when the object could not be made ready.
    virtual bool ready() { return true; }
    // Sets a delegate that reports every callback to the probe; null clears it.
    virtual void listen(Probe* p) = 0;
    // Makes at least one callback happen soon (on this thread or on one of the object's own).
    virtual void provoke() = 0;
};

// ---- The control connection: an alarm packet handed to the receive entry ----

struct MainAdapter : testlab::QuietMainChannel {
    Probe* p;
    explicit MainAdapter(Probe* probe) : p(probe) {}
    void didReceived_alarmType(AVMainChannel*, int, const uint8_t*, int) override { p->hit(); }
};

DeviceInfo ipRecord() {
    DeviceInfo info;
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort("1");
    return info;
}

template <class Adapter, class Channel> struct Adapters {
    std::map<Probe*, std::unique_ptr<Adapter>> made;
    void listen(Channel& ch, Probe* p) {
        if (!p) return set(ch, nullptr);
        auto& a = made[p];
        if (!a) a = std::make_unique<Adapter>(p);
        set(ch, a.get());
    }
    static void set(Channel& ch, Adapter* a) {
        if constexpr (std::is_base_of_v<Device, Channel>) ch.setEventSink(a);
        else ch.setDelegate(a);
    }
};

struct MainSubject : Subject {
    DeviceInfo info = ipRecord();
    Adapters<MainAdapter, AVMainChannel> adapters;
    AVMainChannel ch{&info};
    void listen(Probe* p) override { adapters.listen(ch, p); }
    void provoke() override {
        auto h = devsim::make_header(0x69);
        h[8] = 1;  // an alarm report
        h[12] = 3; // its type
        const uint8_t mask[4] = {1, 0, 0, 0};
        Bytes pkt;
        devsim::append_packet(pkt, h, mask, sizeof mask);
        ch.processMainData(0, pkt.data(), int(pkt.size()));
    }
};

// ---- The media connections: pictures of a stream fed to their decoders ----

Bytes mediaPackets(int pictures) {
    constexpr int kW = 64, kH = 48;
    static auto loop = devsim::video_loop(kW, kH, 25, 5, 10, "");
    Bytes frames;
    for (int i = 0; i < pictures; ++i) {
        const size_t k = size_t(i) % loop->units.size();
        devsim::FrameSpec f;
        f.type = loop->key[k] ? devsim::kFrameVideoI : devsim::kFrameVideoP;
        f.sequence = uint32_t(i);
        if (loop->key[k]) f.tags = devsim::video_tags(kW, kH, 25);
        devsim::append_frame(frames, f, loop->units[k].data(), loop->units[k].size());
    }
    Bytes out;
    for (size_t at = 0; at < frames.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, frames.size() - at);
        devsim::append_packet(out, devsim::make_header(0xbc), frames.data() + at, n);
    }
    return out;
}

struct LiveAdapter : AVVideoChannelDelegate {
    Probe* p;
    explicit LiveAdapter(Probe* probe) : p(probe) {}
    void didReceivedVideoData(AVVideoChannel*, int, const uint8_t*, int, int, int, int, int, uint64_t) override {
        p->hit();
    }
    void didReceivedRecordData(AVVideoChannel*, int, const uint8_t*, int, int, int, int) override { p->hit(); }
    void didReceivedAudioData(AVVideoChannel*, int, const uint8_t*, int, int) override { p->hit(); }
};

struct LiveSubject : Subject {
    DeviceInfo info = ipRecord();
    Adapters<LiveAdapter, AVVideoChannel> adapters;
    AVVideoChannel ch{&info};
    const Bytes stream = mediaPackets(10);
    LiveSubject() { ch.createDecoder(); }
    void listen(Probe* p) override { adapters.listen(ch, p); }
    void provoke() override { ch.processVideoData(0, stream.data(), int(stream.size()), false, 0, 0); }
};

struct SubAdapter : AVSubChannelDelegate {
    Probe* p;
    explicit SubAdapter(Probe* probe) : p(probe) {}
    void didReceivedVideoData(AVSubChannel*, const uint8_t*, int, int, double) override { p->hit(); }
    void didReceivedAudioData(AVSubChannel*, const uint8_t*, int, int) override { p->hit(); }
    void didReceivedRecordData(AVSubChannel*, const uint8_t*, int, int, int, int, bool) override { p->hit(); }
    void isPauseFileData(AVSubChannel*, bool) override { p->hit(); }
    void didReceivedVideoDownData(AVSubChannel*, const uint8_t*, int, int, int, int, double) override { p->hit(); }
    void didReceivedVoiceTalkData(AVSubChannel*, const uint8_t*, int, int) override { p->hit(); }
};

struct ZeroSubject : Subject {
    DeviceInfo info = ipRecord();
    Adapters<SubAdapter, AVSubChannel> adapters;
    AVSubChannel ch{&info};
    const Bytes stream = mediaPackets(10);
    ZeroSubject() { ch.createDecoder(); } // the zero channel's decoder
    void listen(Probe* p) override { adapters.listen(ch, p); }
    void provoke() override { ch.processSubData(0, stream.data(), int(stream.size()), false, 0, 0); }
};

// ---- The device object: a version query answered by the simulated recorder ----

struct DeviceAdapter : Listener {
    Probe* p;
    explicit DeviceAdapter(Probe* probe) : p(probe) {}
    void post(const dev::DeviceEvent& e) override {
        if (const auto* r = std::get_if<dev::ConfigReport>(&e); r && r->kind == dev::ConfigReport::Kind::DeviceVersion)
            p->hit();
    }
};

struct DeviceSubject : Subject {
    DeviceRig rig;
    Adapters<DeviceAdapter, AVDevice> adapters;
    bool ready() override {
        if (!rig.start(smallSim())) return false;
        rig.dev->setEventSink(nullptr);
        const int login = rig.dev->login_isHeart(true);
        EXPECT_GT(login, 0);
        return login > 0;
    }
    void listen(Probe* p) override { adapters.listen(*rig.dev, p); }
    void provoke() override { EXPECT_EQ(rig.dev->searchDeviceVersionFromDevice(), 1); }
};

struct Case {
    const char* name;
    std::function<std::unique_ptr<Subject>()> make;
};

const Case kCases[] = {
    {"ControlConnection", [] { return std::unique_ptr<Subject>(new MainSubject); }},
    {"LiveConnection", [] { return std::unique_ptr<Subject>(new LiveSubject); }},
    {"AuxiliaryConnection", [] { return std::unique_ptr<Subject>(new ZeroSubject); }},
    {"DeviceObject", [] { return std::unique_ptr<Subject>(new DeviceSubject); }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ListenerGuard : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(ListenerGuard, ClearWaitsForACallbackUnderWayAndNothingArrivesAfterIt) {
    auto s = GetParam().make();
    ASSERT_TRUE(s->ready());
    Probe a;
    a.holdFirst = true;
    s->listen(&a);
    std::thread provoker([&] { s->provoke(); });
    ASSERT_TRUE(a.waitEntered(1));

    // The first callback is held: a clear from another thread does not return meanwhile.
    std::thread clearer([&] {
        s->listen(nullptr);
        a.markCleared();
    });
    EXPECT_FALSE(a.waitCleared(300ms)) << "the clear returned while a callback was still running";
    a.release();
    EXPECT_TRUE(a.waitCleared(10s));
    clearer.join();
    provoker.join();

    // Whatever comes now reaches nobody; a new listener hears the next callback, and the cleared
    // one never heard anything after its clear returned.
    s->provoke();
    Probe b;
    s->listen(&b);
    s->provoke();
    EXPECT_TRUE(b.waitEntered(1));
    s->listen(nullptr);
    EXPECT_EQ(a.count(&Probe::afterClear), 0);
    EXPECT_EQ(b.count(&Probe::afterClear), 0);
}

TEST_P(ListenerGuard, ClearFromInsideItsOwnCallbackReturns) {
    auto s = GetParam().make();
    ASSERT_TRUE(s->ready());
    Probe a;
    std::mutex mu;
    std::condition_variable cv;
    bool clearedInside = false;
    a.inside = [&] {
        s->listen(nullptr); // must not wait for the very callback it runs in
        std::lock_guard<std::mutex> l(mu);
        clearedInside = true;
        cv.notify_all();
    };
    s->listen(&a);
    std::thread provoker([&] { s->provoke(); });
    {
        std::unique_lock<std::mutex> l(mu);
        EXPECT_TRUE(cv.wait_for(l, 10s, [&] { return clearedInside; }));
    }
    provoker.join();
    a.markCleared();
    s->provoke();
    Probe b;
    s->listen(&b);
    s->provoke();
    EXPECT_TRUE(b.waitEntered(1));
    s->listen(nullptr);
    EXPECT_EQ(a.count(&Probe::afterClear), 0);
}

INSTANTIATE_TEST_SUITE_P(Delegates, ListenerGuard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

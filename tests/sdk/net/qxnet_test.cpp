// The multiplexer with a fake P2P client: the callback table, forwarding, the listener slot and
// its life; two multiplexers in one process hear only their own families.
#include "NetTestKit.h"

#include "sdk/net/P2PFamily.h"
#include "sdk/net/qxnet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace nettest;

namespace {

// A P2P family that records calls and returns fixed values. Each construction overwrites the
// static current, and each destruction sets it to null, even while another instance lives. alive
// counts the instances.
struct FakeP2P : P2PFamily {
    static inline std::atomic<FakeP2P*> current{nullptr};
    static inline std::atomic<int> alive{0};
    p2p_callback* table = nullptr;
    std::vector<std::string> calls;
    int lastId = 0, lastLength = 0;
    const uint8_t* lastData = nullptr;

    FakeP2P() {
        ++alive;
        current = this;
    }
    ~FakeP2P() override {
        --alive;
        current = nullptr;
    }
    // The multiplexer passes its callback table here. Tests read it back through current and call
    // the slots directly.
    void initWithCallBack(p2p_callback* t) override { table = t; }
    // Comma expression: records the call, then returns the fixed value.
    int connectToServer() override { return calls.push_back("connect"), 1; }
    int getP2PServerStatus() override { return 3; }
    std::string getP2PServerIPAddr() override { return "127.0.0.1:8000"; }
    int reconnect() override { return calls.push_back("reconnect"), 7; }
    // Writes a fixed address and, when pUpnp is given, "{}", each bounded by the length passed.
    int getStatus_uuid(const char* uuid, char* ipaddr, int len, char* pUpnp, int upnpLen) override {
        calls.push_back(std::string("status ") + uuid);
        snprintf(ipaddr, size_t(len), "1.2.3.4:5");
        if (pUpnp) snprintf(pUpnp, size_t(upnpLen), "{}");
        return 2;
    }
    int create_connect_uuid(const char* uuid) override {
        calls.push_back(std::string("create ") + uuid);
        return 42;
    }
    void close_connect(int id) override { lastId = id, calls.push_back("close"); }
    // Returns length - 1, so 10 bytes give 9, which shows the result is this method's and not the
    // argument echoed back.
    int send_connect(int id, const uint8_t* data, int length) override {
        lastId = id, lastData = data, lastLength = length;
        return length - 1;
    }
    int get_conn_status(int id, P2PConnStatus* s) override {
        lastId = id;
        if (s) s->relayed = 1;
        return 1;
    }
};

class QxnetTest : public ::testing::Test {};

} // namespace

// Exactly four slots are filled: connect, disconnect, recv and recv_frame. Every other slot must
// stay null.
TEST_F(QxnetTest, TableHasTheFourForwardingSlotsAndNullOthers) {
    auto net = std::make_unique<qxnet>(std::make_unique<FakeP2P>());
    qxnet* n = net.get();
    ASSERT_NE(FakeP2P::current.load(), nullptr);
    const p2p_callback* t = FakeP2P::current.load()->table;
    // The table the family received is the same one the multiplexer exposes.
    ASSERT_EQ(t, n->p2pCallBack());
    EXPECT_NE(t->on_connect, nullptr);
    EXPECT_NE(t->on_disconnect, nullptr);
    EXPECT_NE(t->on_recv, nullptr);
    EXPECT_EQ(t->on_recv_channel, nullptr);
    EXPECT_NE(t->on_recv_frame, nullptr);
    EXPECT_EQ(t->on_peer_request, nullptr);
    EXPECT_EQ(t->on_peer_answer, nullptr);
    EXPECT_EQ(t->on_server_request, nullptr);
    EXPECT_EQ(t->on_stream_handover, nullptr);
}

TEST_F(QxnetTest, P2PSlotsReachTheCurrentListenerWithFrameFlags) {
    auto net = std::make_unique<qxnet>(std::make_unique<FakeP2P>());
    qxnet* n = net.get();
    const p2p_callback* t = FakeP2P::current.load()->table;
    const uint8_t bytes[3] = {1, 2, 3};

    t->on_recv(5, bytes, 3); // no listener yet: dropped
    Recorder a, b;
    n->setDelegate(&a);
    t->on_connect(5);
    t->on_recv(5, bytes, 3);
    // The frame slot passes media type 2, frame type 0x1234 and 2 bytes. The listener gets
    // isP2P_frame true with those types, whereas plain on_recv gives false and zeros.
    t->on_recv_frame(6, 2, 0x1234, bytes, 2);
    n->setDelegate(&b); // asked at the moment of each call
    // Reason 4 arrives unchanged, and only b receives it.
    t->on_disconnect(6, 4);

    auto ev = a.events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, Event::Connect);
    EXPECT_EQ(ev[0].id, 5);
    EXPECT_EQ(ev[1].kind, Event::Recv);
    EXPECT_EQ(ev[1].data, std::vector<uint8_t>({1, 2, 3}));
    EXPECT_FALSE(ev[1].isP2P_frame);
    EXPECT_EQ(ev[1].media_type, 0);
    EXPECT_EQ(ev[1].frame_type, 0);
    EXPECT_EQ(ev[2].id, 6);
    EXPECT_TRUE(ev[2].isP2P_frame);
    EXPECT_EQ(ev[2].media_type, 2);
    EXPECT_EQ(ev[2].frame_type, 0x1234);
    EXPECT_EQ(ev[2].data, std::vector<uint8_t>({1, 2}));
    auto evb = b.events();
    ASSERT_EQ(evb.size(), 1u);
    EXPECT_EQ(evb[0].kind, Event::Disconnect);
    EXPECT_EQ(evb[0].reason, 4);
    n->setDelegate(nullptr);
}

// Every P2P call on qxnet returns exactly what the family returned. The data pointer is passed
// through unchanged, since lastData equals data.
TEST_F(QxnetTest, P2POperationsForwardUnchanged) {
    auto net = std::make_unique<qxnet>(std::make_unique<FakeP2P>());
    qxnet* n = net.get();
    FakeP2P* f = FakeP2P::current.load();
    EXPECT_EQ(n->p2pserver_sdk_init(), 1);
    EXPECT_EQ(n->return_p2pserver_status(), 3);
    EXPECT_EQ(n->getP2PServerIPAddr(), "127.0.0.1:8000");
    EXPECT_EQ(n->p2pserver_reconnect(), 7);
    char addr[100] = {}, upnp[1024] = {};
    EXPECT_EQ(n->p2pserver_getStatus_uuid("AB12CD34", addr, sizeof addr, upnp), 2);
    EXPECT_STREQ(addr, "1.2.3.4:5");
    EXPECT_STREQ(upnp, "{}");
    EXPECT_EQ(n->p2pserver_create_connect_uuid("AB12CD34"), 42);
    const uint8_t data[10] = {};
    EXPECT_EQ(n->p2pserver_send_connect(9, data, 10), 9);
    EXPECT_EQ(f->lastId, 9);
    EXPECT_EQ(f->lastData, data);
    P2PConnStatus st;
    EXPECT_EQ(n->p2pserver_get_conn_status(11, &st), 1);
    EXPECT_EQ(st.relayed, 1);
    n->p2pserver_close_connect(12);
    EXPECT_EQ(f->lastId, 12);
    // Status, address, send and conn-status calls record nothing, so calls holds only the five
    // recording methods, in call order.
    EXPECT_EQ(f->calls, (std::vector<std::string>{"connect", "reconnect", "status AB12CD34", "create AB12CD34",
                                                  "close"}));
}

// Without a family every P2P call still returns. The address buffer is emptied, null or zero
// arguments give -1, and a well-formed request gives another negative value, such as -2 for a
// connect.
TEST_F(QxnetTest, WithoutAClientTheP2PFamilyIsOffline) {
    auto net = std::make_unique<qxnet>();
    qxnet* n = net.get();
    EXPECT_EQ(n->return_p2pserver_status(), 2);
    EXPECT_EQ(n->p2pserver_sdk_init(), 0);
    EXPECT_EQ(n->p2pserver_reconnect(), 0);
    EXPECT_EQ(n->getP2PServerIPAddr(), "");
    char addr[100] = "x";
    EXPECT_LT(n->p2pserver_getStatus_uuid("AB12CD34", addr, sizeof addr, nullptr), 0);
    EXPECT_STREQ(addr, "");
    EXPECT_EQ(n->p2pserver_create_connect_uuid(nullptr), -1);
    EXPECT_EQ(n->p2pserver_create_connect_uuid("AB12CD34"), -2);
    const uint8_t d[4] = {};
    EXPECT_EQ(n->p2pserver_send_connect(0, d, 4), -1);
    EXPECT_EQ(n->p2pserver_send_connect(3, nullptr, 4), -1);
    EXPECT_LT(n->p2pserver_send_connect(3, d, 4), 0);
    EXPECT_EQ(n->p2pserver_get_conn_status(0, nullptr), -1);
    // 101 lies above 100, where TCP ids start, and is refused like 0.
    EXPECT_EQ(n->p2pserver_get_conn_status(101, nullptr), -1);
    EXPECT_EQ(n->p2pserver_get_conn_status(5, nullptr), 0);
    n->p2pserver_close_connect(5); // nothing to close, nothing happens
}

// Each multiplexer gets its own table, so a slot on one never reaches the other's listener.
// Destroying one destroys only its own family.
TEST_F(QxnetTest, TwoMultiplexersHearOnlyTheirOwnFamilies) {
    auto a = std::make_unique<qxnet>(std::make_unique<FakeP2P>());
    // current is read right after each construction, before the next family overwrites it.
    const p2p_callback* ta = FakeP2P::current.load()->table;
    auto b = std::make_unique<qxnet>(std::make_unique<FakeP2P>());
    const p2p_callback* tb = FakeP2P::current.load()->table;
    EXPECT_EQ(FakeP2P::alive.load(), 2);
    ASSERT_NE(ta, tb);
    Recorder ra, rb;
    a->setDelegate(&ra);
    b->setDelegate(&rb);
    const uint8_t bytes[2] = {7, 8};
    ta->on_recv(3, bytes, 2);
    tb->on_connect(4);
    tb->on_disconnect(4, 1);
    ASSERT_EQ(ra.events().size(), 1u);
    EXPECT_EQ(ra.events()[0].kind, Event::Recv);
    ASSERT_EQ(rb.events().size(), 2u);
    EXPECT_EQ(rb.events()[0].kind, Event::Connect);
    a->setDelegate(nullptr);
    a.reset();
    EXPECT_EQ(FakeP2P::alive.load(), 1) << "a family goes with its multiplexer, the other stays";
    tb->on_connect(5);
    EXPECT_EQ(rb.events().size(), 3u);
    b->setDelegate(nullptr);
}

TEST_F(QxnetTest, CreateDestroyLoopLeavesNoThreadOrDescriptor) {
    // One round first: a sanitizer starts its own helper thread with the first threads of the
    // process, and it must not count as left behind.
    std::make_unique<qxnet>().reset();
    const int fds = openDescriptorCount();
    const int threads = threadCount();
    Listener l;
    // The loopback listener adds exactly one descriptor, which is checked at the end. Every fifth
    // round also opens a real TCP connection.
    const int fdsWithListener = openDescriptorCount();
    for (int i = 0; i < 25; ++i) {
        auto net = std::make_unique<qxnet>();
        qxnet* n = net.get();
        Recorder r;
        n->setDelegate(&r);
        if (i % 5 == 0) {
            int id = n->ipserver_create_connect_host("127.0.0.1", l.port, 2);
            ASSERT_GT(id, 100);
            // The test closes the accepted peer, but the client side is left for the multiplexer's
            // destruction to close.
            int peer = l.acceptOne();
            ASSERT_GE(peer, 0);
            close(peer);
        }
        n->setDelegate(nullptr);
        net.reset(); // an open connection is closed with it
    }
    // The check is <= rather than ==, because threads may only go away and none may stay behind.
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; })) << threadCount() << " vs " << threads;
    EXPECT_EQ(openDescriptorCount(), fdsWithListener);
    EXPECT_EQ(fdsWithListener, fds + 1);
}

// setDelegate(nullptr) on one thread must block while a callback on another thread is inside the
// listener, and return only once that callback has left.
TEST_F(QxnetTest, ClearingTheListenerWaitsForARunningCallback) {
    auto net = std::make_unique<qxnet>(std::make_unique<FakeP2P>());
    qxnet* n = net.get();
    const p2p_callback* t = FakeP2P::current.load()->table;
    Recorder r;
    std::atomic<bool> entered{false}, release{false}, cleared{false};
    // Keeps the callback inside the listener until release is set.
    r.onEvent = [&](const Event&) {
        entered = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    n->setDelegate(&r);
    std::thread cb([&] { t->on_connect(1); });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    std::thread clearer([&] {
        n->setDelegate(nullptr);
        cleared = true;
    });
    // 100 ms gives the clearer time to finish if it did not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cleared.load());
    release = true;
    cb.join();
    clearer.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_EQ(n->delegate(), nullptr);
}

// A listener clearing the slot from its own callback must not wait for itself. The clear takes
// effect from the next call.
TEST_F(QxnetTest, ListenerMayClearItselfFromItsOwnCallback) {
    auto net = std::make_unique<qxnet>(std::make_unique<FakeP2P>());
    qxnet* n = net.get();
    const p2p_callback* t = FakeP2P::current.load()->table;
    Recorder r;
    r.onEvent = [&](const Event&) { n->setDelegate(nullptr); };
    n->setDelegate(&r);
    t->on_connect(1); // would hang if it waited for itself
    t->on_connect(2); // no listener now
    EXPECT_EQ(r.events().size(), 1u);
    EXPECT_EQ(n->delegate(), nullptr);
}

// A timeout of zero or below becomes 8 seconds, and positive values are kept.
TEST(QxnetTimeout, ZeroMeansEightSeconds) {
    EXPECT_EQ(qxipnat_epoll::effectiveConnectTimeout(0), 8);
    EXPECT_EQ(qxipnat_epoll::effectiveConnectTimeout(-1), 8);
    EXPECT_EQ(qxipnat_epoll::effectiveConnectTimeout(3), 3);
}

// Opening the control connection of a P2P device: the direct TCP shortcut to a public address from
// the device's status, the P2P connection otherwise, and which family sends and closes. The P2P
// client is a fake behind the multiplexer's P2P family interface.
#include "ChannelRig.h"

#include "sdk/net/P2PFamily.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The fake reports the server status and hands out upnp as the device's status text. It answers
// each connect with connectResult and records sends and closes under mu, so the test thread can
// read them while the channel works.
struct FakeP2P : P2PFamily {
    std::mutex mu;
    int status = 1;
    std::string upnp;
    int connectResult = 7;
    int relayed = 0;
    int connects = 0;
    std::vector<int> closed;
    std::vector<std::vector<uint8_t>> sent;

    void initWithCallBack(p2p_callback*) override {}
    // The client counts as online only while status is 1.
    int connectToServer() override { return status == 1; }
    int getP2PServerStatus() override { return status; }
    std::string getP2PServerIPAddr() override { return {}; }
    int reconnect() override { return 0; }
    // Writes an empty IP, then copies the status text truncated to fit the buffer and
    // NUL-terminated.
    int getStatus_uuid(const char*, char* ipaddr, int len, char* pUpnp, int upnpLen) override {
        std::lock_guard<std::mutex> l(mu);
        if (ipaddr && len > 0) ipaddr[0] = 0;
        if (pUpnp && upnpLen > 0) {
            std::strncpy(pUpnp, upnp.c_str(), size_t(upnpLen) - 1);
            pUpnp[upnpLen - 1] = 0;
        }
        return 1;
    }
    int create_connect_uuid(const char*) override {
        std::lock_guard<std::mutex> l(mu);
        ++connects;
        return connectResult;
    }
    void close_connect(int id) override {
        std::lock_guard<std::mutex> l(mu);
        closed.push_back(id);
    }
    int send_connect(int, const uint8_t* data, int length) override {
        std::lock_guard<std::mutex> l(mu);
        sent.emplace_back(data, data + length);
        return length;
    }
    // Only ids 1 to 100 are answered, each with the relayed flag. Any other id fails the query,
    // including the direct TCP ids above 100.
    int get_conn_status(int id, P2PConnStatus* st) override {
        if (id < 1 || id > 100) return -1;
        if (st) st->relayed = relayed;
        return 1;
    }
};

class P2PConnectTest : public ::testing::Test {
protected:
    // The rig owns the fake after the move. fake is a plain pointer into it and is valid only
    // while rig lives.
    P2PConnectTest() {
        auto f = std::make_unique<FakeP2P>();
        fake = f.get();
        rig = std::make_unique<ChannelRig>(std::move(f));
    }
    ~P2PConnectTest() override { rig.reset(); }
    // The status text is set after start and before the channel is made. isP2P "1" with a uuid
    // selects the P2P path.
    void startP2P(const std::string& upnp) {
        ASSERT_TRUE(rig->start({}, 2000ms));
        fake->upnp = upnp;
        rig->info.setIsP2P("1");
        rig->info.setUuid("ABCD1234");
        rig->makeChannel(2000ms);
    }
    std::string statusFor(const char* ip, int port) {
        return std::string("{\"ip4address\":\"") + ip + "\",\"wanport\":" + std::to_string(port) + "}";
    }
    std::unique_ptr<ChannelRig> rig;
    FakeP2P* fake = nullptr;
};

// Loopback is not a private address, so the channel goes by TCP straight to the simulator's port.
// The fake is never asked to connect.
TEST_F(P2PConnectTest, PublicAddressIsReachedByDirectTcp) {
    ASSERT_NE(fake, nullptr);
    startP2P("");
    fake->upnp = statusFor("127.0.0.1", rig->dev->port());
    const int id = rig->open();
    ASSERT_GT(id, 100);
    EXPECT_EQ(rig->ch->connectionKind(), AVMainChannel::kKindP2PDirect);
    EXPECT_EQ(fake->connects, 0);
    // Sends and close go through the TCP family.
    EXPECT_EQ(rig->ch->loginToDevice(), 1);
    EXPECT_TRUE(fake->sent.empty());
    rig->ch->delete_connection();
    EXPECT_TRUE(fake->closed.empty());
}

// A wanport given as quoted text, such as "9000", still leads to the direct connection.
TEST_F(P2PConnectTest, WanPortAsTextIsAccepted) {
    startP2P("");
    fake->upnp = std::string("{\"ip4address\":\"127.0.0.1\",\"wanport\":\"") +
                 std::to_string(rig->dev->port()) + "\"}";
    ASSERT_GT(rig->open(), 100);
    EXPECT_EQ(rig->ch->connectionKind(), AVMainChannel::kKindP2PDirect);
}

// None of these texts gives a public address with a port: private or unset IPs, text that does not
// parse, a missing wanport, and an empty text. Each one goes to the fake's connect, which answers
// 7.
TEST_F(P2PConnectTest, PrivateOrMissingAddressGoesStraightToP2P) {
    startP2P("");
    for (const std::string& upnp :
         {statusFor("192.168.1.5", rig->dev->port()), statusFor("0.0.0.0", rig->dev->port()),
          statusFor("172.20.0.9", rig->dev->port()), std::string("not json"),
          std::string("{\"ip4address\":\"127.0.0.1\"}"), std::string()}) {
        fake->upnp = upnp;
        rig->makeChannel(2000ms);
        const int before = fake->connects;
        EXPECT_EQ(rig->ch->create_connection(), 7) << upnp;
        EXPECT_EQ(fake->connects, before + 1) << upnp;
        EXPECT_EQ(rig->ch->connectionKind(), AVMainChannel::kKindP2P);
        rig->ch->delete_connection();
    }
    // No TCP connection reached the simulator, and each of the six deletes closed through the
    // fake.
    EXPECT_EQ(rig->dev->connections(), 0u);
    EXPECT_EQ(fake->closed.size(), 6u);
}

// The status points at a stopped port, so the direct attempt fails and the fake connects instead.
// relayed 1 then makes get_isProxy true.
TEST_F(P2PConnectTest, FailedDirectAttemptFallsBackToP2P) {
    startP2P("");
    const uint16_t port = rig->dev->port();
    rig->dev->stop();
    fake->upnp = statusFor("127.0.0.1", port);
    fake->relayed = 1;
    rig->makeChannel(2000ms);
    EXPECT_EQ(rig->ch->create_connection(), 7);
    EXPECT_EQ(rig->ch->connectionKind(), AVMainChannel::kKindP2P);
    EXPECT_TRUE(rig->ch->get_isProxy());
}

// heartbeatToDevice blocks until it gets an answer, so it runs on a thread. The test waits up to
// 200 × 5 ms = 1 s for the 32-byte heartbeat starting with 0xa1 to reach the fake.
TEST_F(P2PConnectTest, SendsAndAnswersOverTheP2PConnection) {
    startP2P("");
    ASSERT_EQ(rig->open(), 7);
    EXPECT_FALSE(rig->ch->get_isProxy());
    int result = 0;
    std::thread t([&] { result = rig->ch->heartbeatToDevice(); });
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> l(fake->mu);
            if (!fake->sent.empty()) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    {
        std::lock_guard<std::mutex> l(fake->mu);
        ASSERT_EQ(fake->sent.size(), 1u);
        EXPECT_EQ(fake->sent[0].size(), 32u);
        EXPECT_EQ(fake->sent[0][0], 0xa1);
    }
    const auto answer = packetBytes(devsim::make_header(devsim::cmd::kHeartbeatAnswer));
    // The answer is fed in under connection id 7, as the P2P client would deliver it, which
    // releases the heartbeat.
    rig->ch->processMainData(7, answer.data(), int(answer.size()));
    t.join();
    EXPECT_EQ(result, 1);
    rig->ch->delete_connection();
    EXPECT_EQ(fake->closed, std::vector<int>{7});
}

// Status 2 fails with -1 before any connect. A connect result of -5 or 0 gives -2, and no id is
// kept.
TEST_F(P2PConnectTest, OfflineClientAndFailedConnection) {
    startP2P("");
    fake->status = 2;
    EXPECT_EQ(rig->ch->create_connection(), -1);
    fake->status = 1;
    fake->connectResult = -5;
    EXPECT_EQ(rig->ch->create_connection(), -2);
    fake->connectResult = 0;
    EXPECT_EQ(rig->ch->create_connection(), -2);
    EXPECT_EQ(rig->ch->conn_id(), 0);
}

} // namespace

// Opening the control connection and the login exchange against the simulated recorder.
#include "ChannelRig.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A row of the login table holds a setup that may change the simulator settings and the
// credentials. It also holds the value loginToDevice must return and the number of login commands
// the simulator must have received.
struct LoginCase {
    const char* name;
    std::function<void(devsim::Settings&, DeviceInfo&)> setup;
    int outcome;
    size_t loginRequests; // 0xd2 requests the device receives (probe included)
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginTableTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginTableTest, OutcomeOfTheExchange) {
    const LoginCase& c = GetParam();
    ChannelRig rig;
    devsim::Settings s;
    s.users.push_back({"locked", "pw", true, false});
    s.users.push_back({"busy", "pw", false, true});
    // The case writes its credentials into probe before the rig starts. They are copied into
    // rig.info after start, and only when a user name was set, so the other cases keep the rig's
    // own credentials.
    DeviceInfo probe;
    if (c.setup) c.setup(s, probe);
    // The time limit matters only to the cases that run into it; the others get one that a loaded
    // machine cannot reach, and must come back well before it.
    const bool timesOut = c.outcome == -3;
    ASSERT_TRUE(rig.start(s, timesOut ? 400ms : 10000ms));
    if (!probe.userName().empty()) {
        rig.info.setUserName(probe.userName());
        rig.info.setPasswd(probe.passwd());
    }
    ASSERT_GT(rig.open(), 100);
    const auto t0 = Clock::now();
    EXPECT_EQ(rig.ch->loginToDevice(), c.outcome);
    const auto took = Clock::now() - t0;
    // The test first waits until the expected number of login requests has arrived. The exact
    // count is checked afterwards, so an extra login request fails the case.
    EXPECT_TRUE(rig.dev->wait_for_command(devsim::cmd::kLogin, c.loginRequests, 5s));
    EXPECT_EQ(rig.dev->count(devsim::cmd::kLogin), c.loginRequests);
    // A timed-out login must last at least the 400 ms limit but return within 3 s.
    if (timesOut) {
        EXPECT_GE(took, 400ms);
        EXPECT_LT(took, 3s);
    } else {
        EXPECT_LT(took, 5s); // answered, not timed out
    }
    std::lock_guard<std::mutex> l(rig.reports.mu);
    // Outcomes 1 to 3 are the successful logins. They fill devUID with four entries, leave one
    // session on the simulator and copy its channel count into rig.info. Every other outcome
    // leaves no session.
    if (c.outcome >= 1 && c.outcome <= 3) {
        EXPECT_EQ(rig.reports.devUID.size(), 4u);
        EXPECT_EQ(rig.dev->sessions(), 1u);
        EXPECT_EQ(rig.info.nChnNum(), std::to_string(s.channels));
    } else {
        EXPECT_EQ(rig.dev->sessions(), 0u);
    }
}

// Builds a setup that only sets the credentials. The lambda captures the two pointers by value
// because it outlives this call.
auto user(const char* name, const char* pw) {
    return [=](devsim::Settings&, DeviceInfo& i) {
        i.setUserName(name);
        i.setPasswd(pw);
    };
}
// Builds a setup that makes the simulator give answer a to the login.
auto forced(devsim::LoginAnswer a) {
    return [=](devsim::Settings& s, DeviceInfo&) { s.force_login = a; };
}

// Most rows expect 2 requests because an empty probe login precedes the real one.
// ChallengeWithoutText expects 1 because the answer to the probe ends the exchange with 22.
// Silence also expects 1: the probe is never answered, and the login times out with -3.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginTableTest,
    ::testing::Values(
        LoginCase{"Plain", nullptr, 1, 2},
        LoginCase{"Challenge", [](devsim::Settings& s, DeviceInfo&) { s.challenge_login = true; }, 1, 2},
        LoginCase{"ChallengeWrongPassword",
                  [](devsim::Settings& s, DeviceInfo& i) {
                      // A challenge login with a wrong password ends like the plain wrong-password
                      // case, with 11.
                      s.challenge_login = true;
                      i.setUserName("admin");
                      i.setPasswd("nope");
                  },
                  11, 2},
        LoginCase{"WideDevice", [](devsim::Settings& s, DeviceInfo&) { s.channels = 32; }, 1, 2},
        LoginCase{"SingleConnection", [](devsim::Settings& s, DeviceInfo&) { s.single_connection = true; }, 2,
                  2},
        LoginCase{"ConfirmsRegistrations",
                  [](devsim::Settings& s, DeviceInfo&) { s.confirms_registrations = true; }, 3, 2},
        LoginCase{"WrongPassword", user("admin", "bad"), 11, 2},
        LoginCase{"NoSuchUser", user("ghost", "x"), 13, 2}, LoginCase{"Locked", user("locked", "pw"), 12, 2},
        LoginCase{"AlreadyLoggedIn", user("busy", "pw"), 14, 2},
        LoginCase{"AlreadyLoggedInResult3", forced(devsim::LoginAnswer::AlreadyLoggedIn3), 14, 2},
        LoginCase{"ChallengeAgain", forced(devsim::LoginAnswer::ChallengeAgain), 21, 2},
        LoginCase{"ChallengeWithoutText", forced(devsim::LoginAnswer::ChallengeWithoutText), 22, 1},
        LoginCase{"UnknownReason", forced(devsim::LoginAnswer::UnknownReason), -3, 2},
        LoginCase{"Silence",
                  [](devsim::Settings& s, DeviceInfo&) { s.faults.silent.insert(devsim::cmd::kLogin); }, -3,
                  1}),
    [](const ::testing::TestParamInfo<LoginCase>& i) { return std::string(i.param.name); });

// The probe carries no payload. The second login sets header byte 27 to 2 and carries the user
// name plus "&&" and the digest.
TEST(LoginTest, ChallengeLoginCarriesTheDigestForm) {
    ChannelRig rig;
    devsim::Settings s;
    s.challenge_login = true;
    ASSERT_TRUE(rig.start(s));
    ASSERT_EQ(rig.openAndLogin(), 1);
    const auto logins = rig.dev->commands(devsim::cmd::kLogin);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_TRUE(logins[0].payload.empty());
    EXPECT_EQ(logins[1].header[27], 2);
    EXPECT_EQ(logins[1].payload.size(), 5u + 18u); // "admin" "&&" digest
    EXPECT_EQ(rig.dev->protocol_errors(), 0u);
}

// A challenge text without its markers cannot be answered: the login ends with 22 at once.
TEST(LoginTest, ChallengeTextWithoutMarkersEndsAs22) {
    // Each text lacks one of the markers that challengeRandom needs: the "random=" start, the "&&"
    // end, or both.
    for (const char* text : {"nonce=abc&&authorityType=1", "random=abc", ""}) {
        ChannelRig rig;
        devsim::Settings s;
        // The simulator stays silent on logins, so the answer to the probe can be injected by
        // hand.
        s.faults.silent.insert(devsim::cmd::kLogin);
        ASSERT_TRUE(rig.start(s, 3000ms));
        ASSERT_GT(rig.open(), 0);
        int outcome = 0;
        // loginToDevice blocks until it gets an answer, so it runs on its own thread while this
        // thread pushes the answer.
        std::thread t([&] { outcome = rig.ch->loginToDevice(); });
        ASSERT_TRUE(rig.dev->wait_for_command(devsim::cmd::kLogin, 1, 2s));
        devsim::Header h = devsim::make_header(devsim::cmd::kLoginAnswer);
        h[8] = 1;
        h[9] = 127;
        // The text is sent with a terminating NUL, so the empty case is a one-byte payload.
        std::vector<uint8_t> payload(text, text + strlen(text));
        payload.push_back(0);
        const auto t0 = Clock::now();
        EXPECT_EQ(rig.dev->push_raw(devsim::Role::Unknown, packetBytes(h, payload)), 1);
        t.join();
        EXPECT_EQ(outcome, 22) << text;
        // Returning within 2 s of the answer, below the 3 s limit, shows that the 22 comes from
        // the answer and not from a timeout.
        EXPECT_LT(Clock::now() - t0, 2s);
        // Only the probe was sent; an unanswerable challenge is not followed by a second login.
        EXPECT_EQ(rig.dev->count(devsim::cmd::kLogin), 1u);
    }
}

// A second login on the same connection sends the probe and the login again, so four login
// requests are counted in all.
TEST(LoginTest, SecondLoginOverTheSameConnectionRunsTheWholeExchange) {
    ChannelRig rig;
    ASSERT_TRUE(rig.start({}));
    ASSERT_EQ(rig.openAndLogin(), 1);
    EXPECT_EQ(rig.ch->loginToDevice(), 1);
    EXPECT_EQ(rig.dev->count(devsim::cmd::kLogin), 4u);
}

// Without open(), the login's send fails. The result is negative but not -3, the timeout value,
// and the heartbeat fails the same way.
TEST(LoginTest, NotConnectedAnswersTheSendFailure) {
    ChannelRig rig;
    ASSERT_TRUE(rig.start({}));
    EXPECT_LT(rig.ch->loginToDevice(), 0);
    EXPECT_NE(rig.ch->loginToDevice(), -3);
    EXPECT_LT(rig.ch->heartbeatToDevice(), 0);
}

// Both the port of a stopped simulator and port 0 fail with -3 and leave conn_id at 0.
// delete_connection with nothing open must not disturb the next attempt.
TEST(ConnectTest, ClosedPortAnswersMinus3AndDeleteIsIdempotent) {
    ChannelRig rig;
    ASSERT_TRUE(rig.start({}));
    const uint16_t port = rig.dev->port();
    rig.dev->stop();
    rig.info.setNPort(std::to_string(port));
    rig.makeChannel(1000ms);
    EXPECT_EQ(rig.ch->create_connection(), -3);
    EXPECT_EQ(rig.ch->conn_id(), 0);
    rig.ch->delete_connection();
    rig.info.setNPort("0");
    rig.makeChannel(1000ms);
    EXPECT_EQ(rig.ch->create_connection(), -3);
}

// isP2P "2" with an empty IP makes the channel resolve the domain name, and connectionKind then
// reports 2.
TEST(ConnectTest, DomainNameLocalhost) {
    ChannelRig rig;
    ASSERT_TRUE(rig.start({}));
    rig.info.setIsP2P("2");
    rig.info.setIpaddr("");
    rig.info.setDomain("localhost");
    rig.makeChannel(3000ms);
    const int id = rig.open();
    ASSERT_GT(id, 100);
    EXPECT_EQ(rig.ch->connectionKind(), 2);
    EXPECT_EQ(rig.ch->loginToDevice(), 1);
    rig.ch->delete_connection();
    EXPECT_EQ(rig.ch->conn_id(), 0);
}

TEST(ConnectTest, UnresolvableDomainAnswersMinus3) {
    ChannelRig rig;
    ASSERT_TRUE(rig.start({}));
    // Both a name under the reserved .invalid domain and an empty name fail with -3 and leave no
    // id.
    for (const char* name : {"no-such-host.invalid", ""}) {
        rig.info.setIsP2P("2");
        rig.info.setDomain(name);
        rig.makeChannel(1000ms);
        EXPECT_EQ(rig.ch->create_connection(), -3) << name;
        EXPECT_EQ(rig.ch->conn_id(), 0);
    }
}

} // namespace

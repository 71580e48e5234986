// The cloud REST client against the simulated cloud service on loopback: what each operation
// sends, what it hands back, its guards and the service's failure modes.
#include "CloudFixture.h"

#include "cloud/WebRESTData.h"
#include "platform/runtime/UserDefaults.h"

#include <climits>
#include <functional>

using json = nlohmann::json;
using Text = WebRESTData::Text;

namespace {

// Each test starts logged in as alice, with a token issued by the simulated service and an empty
// request log.
class WebRESTDataTest : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        m_sim.addAccount("alice", "secret-1", "alice@example.org");
        std::string token;
        ASSERT_EQ(m_account->rest().loginWithUsername("alice", "secret-1", &token), 0);
        ASSERT_FALSE(token.empty());
        m_token = token;
        // The login above was logged too; clearing it lets onlyRequest see just the test's own
        // call.
        m_sim.clearRequests();
    }

    // The one request logged since the last clear.
    cloudsim::LoggedRequest onlyRequest() const {
        // Exactly one request is expected. With none, an empty record is returned, so the test
        // goes on to report mismatches instead of reading from an empty vector.
        const auto all = m_sim.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? cloudsim::LoggedRequest{} : all.front();
    }

    std::string m_token;
    // This is the phone's push token; the device list compares each device's push registration
    // against it.
    const std::string m_push = "push-token-1";
};

TEST_F(WebRESTDataTest, LoginSendsNameAndPasswordAndHandsBackTheToken) {
    std::string token;
    EXPECT_EQ(m_account->rest().loginWithUsername("alice", "secret-1", &token), 0);
    const auto r = onlyRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.endpoint, "users/login");
    EXPECT_EQ(r.contentType, "application/json");
    // The body carries only the name and the password.
    EXPECT_EQ(r.json, (json{{"loginname", "alice"}, {"password", "secret-1"}}));
    // The token handed back is the one the service issued last for alice.
    EXPECT_EQ(token, m_sim.tokensOf("alice").back());
}

TEST_F(WebRESTDataTest, LoginRefusalsAnswerTheServiceStateAndKeepTheSlot) {
    struct Case {
        const char* user;
        const char* password;
        int expected;
    } cases[] = {{"nobody", "x", -1}, {"alice", "wrong", -2}};
    for (const auto& c : cases) {
        std::string token;
        EXPECT_EQ(m_account->rest().loginWithUsername(c.user, c.password, &token), c.expected) << c.user;
        EXPECT_EQ(token, "");
    }
}

TEST_F(WebRESTDataTest, SignUpSendsTheCaptchaSettingAndCreatesTheAccount) {
    std::string token;
    EXPECT_EQ(m_account->rest().registerWithUsername("bob", "pw", "bob@example.org", &token), 0);
    auto r = onlyRequest();
    EXPECT_EQ(r.endpoint, "users/signup");
    // The captcha comes from kSignupCaptchaDefault when no setting overrides it.
    EXPECT_EQ(r.json, (json{{"loginname", "bob"},
                            {"password", "pw"},
                            {"email", "bob@example.org"},
                            {"captcha", WebRESTData::kSignupCaptchaDefault}}));
    // The new account's latest token is the one handed back.
    EXPECT_EQ(token, m_sim.tokensOf("bob").back());
    // Without an out-slot, as every caller signs up; the same name again is refused.
    EXPECT_EQ(m_account->rest().registerWithUsername("bob", "pw", "bob@example.org", nullptr), -1);
    // The captcha is a setting: a service that expects another one is answered with it.
    m_sim.setCaptcha("OTHER");
    // The service refuses a captcha it does not expect with -3.
    EXPECT_EQ(m_account->rest().registerWithUsername("carol", "pw", "", nullptr), -3);
    rt::UserDefaults::standard().setString(WebRESTData::kSignupCaptchaKey, "OTHER");
    EXPECT_EQ(m_account->rest().registerWithUsername("carol", "pw", "", nullptr), 0);
    // Removing the setting returns later sign-ups to the default captcha.
    rt::UserDefaults::standard().removeObject(WebRESTData::kSignupCaptchaKey);
}

TEST_F(WebRESTDataTest, DeviceListElementsBecomeDeviceRecords) {
    // The fifth argument is the devstate the service stores for the device: a number, null,
    // absent, or a string.
    m_sim.addDevice("alice", "AAAA0001", "Front door", "dpw1", json(1));
    m_sim.addDevice("alice", "AAAA0002", "Garage", "dpw2", json(nullptr));
    m_sim.addDevice("alice", "AAAA0003", "Yard", "dpw3", std::nullopt);
    m_sim.addDevice("alice", "AAAA0004", "Shed", "dpw4", json("1"));
    m_sim.addDevice("alice", "AAAA0005", "Attic", "", json(2));
    m_sim.registerPush("AAAA0001", m_push);
    m_sim.registerPush("AAAA0002", "another-phone");

    std::vector<DeviceInfo> list(3); // replaced, not appended to
    ASSERT_EQ(m_account->rest().getDeviceListWithToken(m_token, m_push, &list), 0);
    // The five elements from the service replace the three blank records.
    ASSERT_EQ(list.size(), 5u);
    struct Expect {
        // online follows devstate: 1 and "1" read "1", 2 reads "2", and null or absent read "0".
        // pushType is "1" only where the device is registered to this phone's push token; AAAA0002
        // is registered to another phone and reads "0".
        const char *sn, *name, *password, *push, *online;
    } expected[] = {{"AAAA0001", "Front door", "dpw1", "1", "1"},
                    {"AAAA0002", "Garage", "dpw2", "0", "0"},
                    {"AAAA0003", "Yard", "dpw3", "0", "0"},
                    {"AAAA0004", "Shed", "dpw4", "0", "1"},
                    {"AAAA0005", "Attic", "", "0", "2"}};
    for (size_t i = 0; i < list.size(); ++i) {
        const DeviceInfo& d = list[i];
        SCOPED_TRACE(expected[i].sn);
        EXPECT_EQ(d.uuid(), expected[i].sn);
        EXPECT_EQ(d.devname(), expected[i].name);
        EXPECT_EQ(d.passwd(), expected[i].password);
        EXPECT_EQ(d.pushType(), expected[i].push);
        EXPECT_EQ(d.online(), expected[i].online);
        // Everything else keeps a new record's values.
        EXPECT_EQ(d.djLsh(), "0");
        EXPECT_EQ(d.isP2P(), "0");
        EXPECT_EQ(d.nPort(), "0");
        EXPECT_EQ(d.nChnNum(), "0");
        EXPECT_EQ(d.userName(), "");
        EXPECT_EQ(d.ipaddr(), "");
    }
    const auto r = onlyRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.contentType, "application/json");
    // The list is fetched by GET with an empty body.
    EXPECT_EQ(r.body, "");
}

TEST_F(WebRESTDataTest, DeviceListTokensArePercentEncodedInThePath) {
    // The service's tokens hold '/', '+' and '='; a push token with URL syntax in it must not
    // change what the URL names either.
    ASSERT_NE(m_token.find('/'), std::string::npos);
    // push holds URL delimiters plus a space and a percent sign.
    const std::string push = "a&b/c?d e#f%";
    m_sim.addDevice("alice", "AAAA0001", "Front door", "dpw1");
    m_sim.registerPush("AAAA0001", push);
    std::vector<DeviceInfo> list;
    ASSERT_EQ(m_account->rest().getDeviceListWithToken(m_token, push, &list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pushType(), "1"); // the service read the push token back exactly
    const auto r = onlyRequest();
    // Everything after the endpoint prefix must stay one path segment, with no '/', '?', '#' or
    // space and with a single '&'.
    const std::string segment = r.endpoint.substr(std::string("device/getDeviceListByToken/").size());
    EXPECT_EQ(segment.find_first_of("/?# "), std::string::npos) << segment;
    EXPECT_EQ(std::count(segment.begin(), segment.end(), '&'), 1) << segment;
}

TEST_F(WebRESTDataTest, DeviceListFailuresLeaveTheListAlone) {
    struct Case {
        cloudsim::Fault::Mode mode;
        int expected;
    } cases[] = {{cloudsim::Fault::Mode::EmptyBody, -1}, {cloudsim::Fault::Mode::NotJson, -11},
                 {cloudsim::Fault::Mode::Http500, -11},  {cloudsim::Fault::Mode::Http401, -11},
                 {cloudsim::Fault::Mode::Close, -11},    {cloudsim::Fault::Mode::NoState, -11}};
    for (const auto& c : cases) {
        m_sim.setFault({c.mode, 0, "", 1, ""});
        std::vector<DeviceInfo> list(2);
        list[0].setUuid("kept");
        EXPECT_EQ(m_account->rest().getDeviceListWithToken(m_token, m_push, &list), c.expected) << int(c.mode);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].uuid(), "kept");
    }
    // An expired token: the service's refusal object gives its state.
    m_sim.expireToken(m_token);
    std::vector<DeviceInfo> list(1);
    EXPECT_EQ(m_account->rest().getDeviceListWithToken(m_token, m_push, &list), -2);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(m_account->rest().getDeviceListWithToken("unknown-token", m_push, &list), -1);
}

TEST_F(WebRESTDataTest, AddUpdateAndDeleteSendTheDeviceKeys) {
    // Fixed members are devstate "1", ip "", port "0" and version ""; type is the last argument
    // sent as text.
    ASSERT_EQ(m_account->rest().addDeviceWithToken(m_token, "Front door", "AAAA0001", "dpw", 2), 0);
    auto r = onlyRequest();
    EXPECT_EQ(r.endpoint, "device/addDevice");
    EXPECT_EQ(r.json, (json{{"token", m_token},
                            {"devicesn", "AAAA0001"},
                            {"devicename", "Front door"},
                            {"password", "dpw"},
                            {"devstate", "1"},
                            {"ip", ""},
                            {"port", "0"},
                            {"type", "2"},
                            {"version", ""}}));
    // The service answers -3 because the serial is already registered.
    EXPECT_EQ(m_account->rest().addDeviceWithToken(m_token, "Front door", "AAAA0001", "dpw", 2), -3); // already there

    m_sim.clearRequests();
    ASSERT_EQ(m_account->rest().updateDeviceWithToken(m_token, "Porch", "AAAA0001", "new", "0", 1), 0);
    r = onlyRequest();
    EXPECT_EQ(r.endpoint, "device/updateDevice");
    // An update sends the same nine keys as an add, with devstate taken from the fifth argument.
    EXPECT_EQ(r.json["devstate"], "0");
    EXPECT_EQ(r.json["type"], "1");
    EXPECT_EQ(r.json.size(), 9u);
    // The simulated device now carries the new name.
    EXPECT_EQ(m_sim.device("alice", "AAAA0001")["devicename"], "Porch");
    // An unknown serial is refused with -5.
    EXPECT_EQ(m_account->rest().updateDeviceWithToken(m_token, "Porch", "ZZZZ0000", "new", "1", 1), -5);

    m_sim.clearRequests();
    ASSERT_EQ(m_account->rest().deleteDeviceWithToken(m_token, "AAAA0001"), 0);
    // A delete sends only the token and the serial.
    EXPECT_EQ(onlyRequest().json, (json{{"token", m_token}, {"devicesn", "AAAA0001"}}));
    EXPECT_FALSE(m_sim.hasDevice("alice", "AAAA0001"));

    // An empty token is sent (the service refuses it); an absent one is not.
    m_sim.clearRequests();
    EXPECT_EQ(m_account->rest().addDeviceWithToken("", "Front door", "AAAA0001", "dpw", 2), -1);
    EXPECT_EQ(m_account->rest().updateDeviceWithToken("", "Front door", "AAAA0001", "dpw", "1", 2), -1);
    // Both calls with an empty token reached the service, so two requests are logged.
    EXPECT_EQ(countRequests(), 2u);
}

TEST_F(WebRESTDataTest, PushRegistrationsNameTheServiceHost) {
    m_sim.addDevice("alice", "AAAA0001", "Front door", "dpw");
    m_sim.addDevice("alice", "AAAA0002", "Garage", "dpw");

    ASSERT_EQ(m_account->rest().registerDeviceToServerWithToken(m_token, "AAAA0001", m_push), 0);
    // server is the host of the configured service address, here the simulation's loopback host;
    // pushtype is "0".
    EXPECT_EQ(onlyRequest().json, (json{{"token", m_token},
                                        {"devicesn", "AAAA0001"},
                                        {"pushtoken", m_push},
                                        {"pushtype", "0"},
                                        {"server", "127.0.0.1"}}));
    m_sim.clearRequests();
    const std::vector<std::string> both = {"AAAA0001", "AAAA0002"};
    // registerAll sends all serials as one devicesnlist in a single request.
    ASSERT_EQ(m_account->rest().registerAllDevicesToServerWithToken(m_token, &both, m_push), 0);
    EXPECT_EQ(onlyRequest().json, (json{{"token", m_token},
                                        {"devicesnlist", both},
                                        {"pushtoken", m_push},
                                        {"pushtype", "0"},
                                        {"server", "127.0.0.1"}}));
    // Registering both devices adds exactly this phone's token to AAAA0002.
    EXPECT_EQ(m_sim.registrations("AAAA0002"), std::set<std::string>{m_push});

    m_sim.clearRequests();
    const std::vector<std::string> one = {"AAAA0002"};
    ASSERT_EQ(m_account->rest().unregisterAllDevicesToServerWithToken(m_token, &one, m_push), 0);
    // Unregistering sends no server member.
    EXPECT_EQ(onlyRequest().json,
              (json{{"token", m_token}, {"devicesnlist", one}, {"pushtoken", m_push}, {"pushtype", "0"}}));
    // Afterwards AAAA0002 has no registrations left.
    EXPECT_TRUE(m_sim.registrations("AAAA0002").empty());

    // Empty lists are sent as empty arrays.
    m_sim.clearRequests();
    const std::vector<std::string> none;
    EXPECT_EQ(m_account->rest().registerAllDevicesToServerWithToken(m_token, &none, m_push), 0);
    EXPECT_EQ(m_account->rest().unregisterAllDevicesToServerWithToken(m_token, &none, m_push), 0);
    const auto sent = m_sim.requests();
    ASSERT_EQ(sent.size(), 2u);
    // An empty vector goes out as [] rather than being omitted or sent as null.
    for (const auto& r : sent) EXPECT_EQ(r.json["devicesnlist"], json::array());
}

TEST_F(WebRESTDataTest, PushConfigurationTravelsBothWays) {
    ASSERT_EQ(m_account->rest().updatePushConfigWithToken(m_token, m_push, "22:00:00", "06:30:00", false, true), 0);
    // The two flags go out as the numbers 0 and 1, while the sleep-window times stay text.
    EXPECT_EQ(onlyRequest().json, (json{{"token", m_token},
                                        {"pushtoken", m_push},
                                        {"bsleeptime", "22:00:00"},
                                        {"esleeptime", "06:30:00"},
                                        {"pushenable", 0},
                                        {"sleepenable", 1}}));
    Text start, end;
    bool push = true, disturb = false;
    // After the push token come the window start, its end, the push flag and the do-not-disturb
    // flag. Starting push at true and disturb at false shows that the reply overwrote both.
    ASSERT_EQ(m_account->rest().downloadPushConfigWithToken(m_token, m_push, &start, &end, &push, &disturb), 0);
    EXPECT_EQ(start, Text("22:00:00"));
    EXPECT_EQ(end, Text("06:30:00"));
    EXPECT_FALSE(push);
    EXPECT_TRUE(disturb);

    // A reply without the keys: the texts become absent and the flags false.
    m_sim.setPushConfig(m_push, json::object());
    // Setting both flags to true first shows that missing keys clear them rather than leave them
    // unchanged.
    push = disturb = true;
    ASSERT_EQ(m_account->rest().downloadPushConfigWithToken(m_token, m_push, &start, &end, &push, &disturb), 0);
    EXPECT_FALSE(start.has_value());
    EXPECT_FALSE(end.has_value());
    EXPECT_FALSE(push);
    EXPECT_FALSE(disturb);
}

TEST_F(WebRESTDataTest, FloatsNoIntegerHoldsAreClampedBeforeTheyAreConverted) {
    // Reply members that are floats beyond every integer type are read as the nearest int.
    m_sim.setFault({cloudsim::Fault::Mode::Body, 0, "mobiledevice.pushconfigdownload", 1,
                    R"({"state":0,"bsleeptime":1e300,"esleeptime":-1e19,"pushenable":-1e300,"sleepenable":0.25})"});
    Text start, end;
    bool push = false, disturb = true;
    ASSERT_EQ(m_account->rest().downloadPushConfigWithToken(m_token, m_push, &start, &end, &push, &disturb), 0);
    // 1e300 clamps to INT_MAX and -1e19 to INT_MIN, and each text is that int printed. -1e300
    // becomes INT_MIN, which is nonzero and so true; 0.25 becomes 0, which is false.
    EXPECT_EQ(start, Text("2147483647"));
    EXPECT_EQ(end, Text("-2147483648"));
    EXPECT_TRUE(push);
    EXPECT_FALSE(disturb);

    m_sim.setFault({cloudsim::Fault::Mode::Body, 0, "device/getDeviceListByToken", 1,
                    R"([{"devicename":-1e19,"devicesn":1e300,"password":9.3e18,"pushstate":-0.5,"devstate":1e19}])"});
    std::vector<DeviceInfo> list;
    ASSERT_EQ(m_account->rest().getDeviceListWithToken(m_token, m_push, &list), 0);
    ASSERT_EQ(list.size(), 1u);
    // The same clamp reaches the device text fields: -1e19 becomes INT_MIN, and both 1e300 and
    // 9.3e18 become INT_MAX.
    EXPECT_EQ(list[0].devname(), "-2147483648");
    EXPECT_EQ(list[0].uuid(), "2147483647");
    EXPECT_EQ(list[0].passwd(), "2147483647");
    // pushstate -0.5 becomes 0, so the device reads as not registered.
    EXPECT_EQ(list[0].pushType(), "0");
    EXPECT_EQ(list[0].online(), "2147483647");

    // The state itself.
    m_sim.setFault({cloudsim::Fault::Mode::Body, 0, "", 1, R"({"state":-1e300})"});
    // A state of -1e300 is returned as INT_MIN.
    EXPECT_EQ(m_account->rest().deleteDeviceWithToken(m_token, "AAAA0001"), INT_MIN);
}

TEST_F(WebRESTDataTest, UnsignedNumbersBeyondAnIntAreBoundedNeverReadAsNegative) {
    // A "state" that only an unsigned number holds is a failure beyond every int, never the -1
    // (or other negative code) its bits make as a signed number.
    struct Case {
        const char* state;
        int expected;
    } cases[] = {
        {"18446744073709551615", INT_MAX}, {"9223372036854775808", INT_MAX}, {"4294967295", INT_MAX},
        {"2147483648", INT_MAX},           {"2147483647", INT_MAX},          {"-9223372036854775808", INT_MIN},
        {"-2147483649", INT_MIN},          {"-1", -1},                       {"5", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        m_sim.setFault({cloudsim::Fault::Mode::Body, 0, "", 3, std::string(R"({"state":)") + c.state + "}"});
        std::string token;
        // Login, delete and the device list all read the state the same way.
        EXPECT_EQ(m_account->rest().loginWithUsername("alice", "secret-1", &token), c.expected);
        EXPECT_EQ(m_account->rest().deleteDeviceWithToken(m_token, "AAAA0001"), c.expected);
        std::vector<DeviceInfo> list;
        EXPECT_EQ(m_account->rest().getDeviceListWithToken(m_token, m_push, &list), c.expected);
    }
    // The members of a list element read the same way.
    m_sim.setFault({cloudsim::Fault::Mode::Body, 0, "device/getDeviceListByToken", 1,
                    R"([{"devicesn":"AAAA0001","devstate":18446744073709551615,"pushstate":18446744073709551615}])"});
    std::vector<DeviceInfo> list;
    ASSERT_EQ(m_account->rest().getDeviceListWithToken(m_token, m_push, &list), 0);
    ASSERT_EQ(list.size(), 1u);
    // devstate is bounded to INT_MAX like the state.
    EXPECT_EQ(list[0].online(), "2147483647");
    // pushstate keeps the full unsigned number as text.
    EXPECT_EQ(list[0].pushType(), "18446744073709551615");
}

// For add and update, only an absent token is refused here; an empty one is still sent, as the
// add-and-update test shows.
TEST_F(WebRESTDataTest, GuardsRefuseWithoutSending) {
    const std::vector<std::string> list = {"AAAA0001"};
    std::string token;
    std::vector<DeviceInfo> devices;
    Text s, e;
    bool a = false, b = false;
    const Text absent;
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"login empty user", [&] { return m_account->rest().loginWithUsername("", "pw", &token); }},
        {"login absent user", [&] { return m_account->rest().loginWithUsername(absent, "pw", &token); }},
        {"login empty password", [&] { return m_account->rest().loginWithUsername("alice", "", &token); }},
        {"login no slot", [&] { return m_account->rest().loginWithUsername("alice", "pw", nullptr); }},
        {"signup empty user", [&] { return m_account->rest().registerWithUsername("", "pw", "m", nullptr); }},
        {"signup empty password", [&] { return m_account->rest().registerWithUsername("u", "", "m", nullptr); }},
        {"list empty token", [&] { return m_account->rest().getDeviceListWithToken("", "p", &devices); }},
        {"list absent token", [&] { return m_account->rest().getDeviceListWithToken(absent, "p", &devices); }},
        {"list absent push", [&] { return m_account->rest().getDeviceListWithToken(m_token, absent, &devices); }},
        {"list no list", [&] { return m_account->rest().getDeviceListWithToken(m_token, "p", nullptr); }},
        {"add empty name", [&] { return m_account->rest().addDeviceWithToken(m_token, "", "SN", "p", 1); }},
        {"add empty serial", [&] { return m_account->rest().addDeviceWithToken(m_token, "n", "", "p", 1); }},
        {"add absent token", [&] { return m_account->rest().addDeviceWithToken(absent, "n", "SN", "p", 1); }},
        {"update empty name", [&] { return m_account->rest().updateDeviceWithToken(m_token, "", "SN", "p", "1", 1); }},
        {"update absent token", [&] { return m_account->rest().updateDeviceWithToken(absent, "n", "SN", "p", "1", 1); }},
        {"delete absent token", [&] { return m_account->rest().deleteDeviceWithToken(absent, "SN"); }},
        {"delete empty serial", [&] { return m_account->rest().deleteDeviceWithToken(m_token, ""); }},
        {"register empty serial", [&] { return m_account->rest().registerDeviceToServerWithToken(m_token, "", "p"); }},
        {"register absent token", [&] { return m_account->rest().registerDeviceToServerWithToken(absent, "SN", "p"); }},
        {"register empty push", [&] { return m_account->rest().registerDeviceToServerWithToken(m_token, "SN", ""); }},
        {"registerEx no list", [&] { return m_account->rest().registerAllDevicesToServerWithToken(m_token, nullptr, "p"); }},
        {"registerEx absent token", [&] { return m_account->rest().registerAllDevicesToServerWithToken(absent, &list, "p"); }},
        {"registerEx empty push", [&] { return m_account->rest().registerAllDevicesToServerWithToken(m_token, &list, ""); }},
        {"unregisterEx no list", [&] { return m_account->rest().unregisterAllDevicesToServerWithToken(m_token, nullptr, "p"); }},
        {"unregisterEx empty push", [&] { return m_account->rest().unregisterAllDevicesToServerWithToken(m_token, &list, ""); }},
        {"upload absent token", [&] { return m_account->rest().updatePushConfigWithToken(absent, "p", "", "", true, false); }},
        {"upload empty push", [&] { return m_account->rest().updatePushConfigWithToken(m_token, "", "", "", true, false); }},
        {"download absent token", [&] { return m_account->rest().downloadPushConfigWithToken(absent, "p", &s, &e, &a, &b); }},
        {"download empty push", [&] { return m_account->rest().downloadPushConfigWithToken(m_token, "", &s, &e, &a, &b); }},
    };
    // All 29 calls must return -100.
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), -100) << name;
    // None of these guarded calls sent a request.
    EXPECT_EQ(countRequests(), 0u);
    // The push-server query sends nothing and succeeds.
    EXPECT_EQ(m_account->rest().getPushServerInfoWithToken(m_token), 0);
    EXPECT_EQ(countRequests(), 0u);
}

TEST_F(WebRESTDataTest, FaultModesOfThePostOperations) {
    struct Case {
        cloudsim::Fault::Mode mode;
        int state;
        int expected;
    } cases[] = {
        {cloudsim::Fault::Mode::Close, 0, -11},   {cloudsim::Fault::Mode::Http500, 0, -11},
        {cloudsim::Fault::Mode::Http401, 0, -11}, {cloudsim::Fault::Mode::NoState, 0, -11},
        {cloudsim::Fault::Mode::NotJson, 0, -11}, {cloudsim::Fault::Mode::EmptyBody, 0, -11},
        {cloudsim::Fault::Mode::State, -7, -7},   {cloudsim::Fault::Mode::State, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // Each case runs login, delete and the push-config download against the same fault.
        m_sim.setFault({c.mode, c.state, "", 3, ""});
        std::string token;
        EXPECT_EQ(m_account->rest().loginWithUsername("alice", "secret-1", &token), c.expected);
        EXPECT_EQ(token, ""); // nothing handed back from a failed or state-less answer
        EXPECT_EQ(m_account->rest().deleteDeviceWithToken(m_token, "AAAA0001"), c.expected);
        Text start = std::string("kept");
        bool push = true, disturb = true;
        // The end slot may be null. On any non-zero result, the start text and the push flag keep
        // their earlier values, even for state 5.
        EXPECT_EQ(m_account->rest().downloadPushConfigWithToken(m_token, m_push, &start, nullptr, &push, &disturb),
                  c.expected);
        EXPECT_EQ(start, Text("kept"));
        EXPECT_TRUE(push);
    }
    m_sim.clearFault();
    // An expired token is refused by every token operation.
    m_sim.expireToken(m_token);
    // After expiry, both delete and the push-config upload return -2.
    EXPECT_EQ(m_account->rest().deleteDeviceWithToken(m_token, "AAAA0001"), -2);
    EXPECT_EQ(m_account->rest().updatePushConfigWithToken(m_token, m_push, "00:00:00", "00:00:00", true, false), -2);
}

TEST_F(WebRESTDataTest, NoAnswerEndsAtTheTimeOut) {
    // With NoAnswer the call ends at this 300 ms timeout and returns -11.
    m_account->rest().setTimeout(std::chrono::milliseconds(300));
    m_sim.setFault({cloudsim::Fault::Mode::NoAnswer, 0, "", -1, ""});
    std::string token;
    EXPECT_EQ(m_account->rest().loginWithUsername("alice", "secret-1", &token), -11);
    std::vector<DeviceInfo> list(1);
    EXPECT_EQ(m_account->rest().getDeviceListWithToken(m_token, m_push, &list), -11);
    // The list survives the timeout unchanged.
    EXPECT_EQ(list.size(), 1u);
    m_sim.clearFault();
}

TEST_F(WebRESTDataTest, WithoutAServiceAddressEveryOperationFailsAtOnce) {
    // With no base address stored, each operation returns -11 before any request is made.
    rt::UserDefaults::standard().removeObject(WebRESTData::kBaseAddressKey);
    std::string token;
    std::vector<DeviceInfo> list;
    const std::vector<std::string> none;
    EXPECT_EQ(m_account->rest().loginWithUsername("alice", "secret-1", &token), -11);
    EXPECT_EQ(m_account->rest().getDeviceListWithToken(m_token, m_push, &list), -11);
    EXPECT_EQ(m_account->rest().registerAllDevicesToServerWithToken(m_token, &none, m_push), -11);
    EXPECT_EQ(countRequests(), 0u);
}

TEST_F(WebRESTDataTest, ServiceAddressMayCarryAPathPrefixAndTrailingSlash) {
    rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, m_sim.baseAddress() + "/");
    // The trailing slash is not doubled: serviceURL appends services/p2p_openapi_v1/ to the base
    // with a single slash, and serverHost takes only the host.
    EXPECT_EQ(WebRESTData::serviceURL(), m_sim.baseAddress() + "/services/p2p_openapi_v1/");
    EXPECT_EQ(WebRESTData::serverHost(), "127.0.0.1");
    std::string token;
    // Login still succeeds against the URL built this way.
    EXPECT_EQ(m_account->rest().loginWithUsername("alice", "secret-1", &token), 0);
}

} // namespace

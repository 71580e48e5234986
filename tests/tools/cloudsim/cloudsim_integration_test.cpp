// The simulated cloud service over HTTP on loopback: its control endpoints, fault modes, bounds,
// state file and alarm pushes to a UNIX socket. Requests are made with plain libcurl here, not
// with the application's client.
#include "kry/BuildPaths.h"
#include "tools/cloudsim/Service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// ok is true only when curl finished the transfer; status stays 0 when no response arrived.
struct Answer {
    long status = 0;
    std::string body;
    bool ok = false;
};

// libcurl's write callback. Returning every byte tells curl all were taken; a smaller count would
// abort the transfer.
size_t collect(char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
}

// Only "POST" sends a body; any other method is curl's default GET. Every request claims a JSON
// content type, which the request log test checks. NOSIGNAL keeps libcurl from using signals for
// its timeouts, and timeoutMs bounds the whole transfer, making ok false when it runs out.
Answer request(const std::string& url, const std::string& method, const std::string& body = "",
               long timeoutMs = 5000) {
    Answer a;
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    a.ok = curl_easy_perform(h) == CURLE_OK;
    // Read even after a failed transfer, so status is 0 when nothing came back.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return a;
}

// Each test gets a fresh started Service on loopback; api appends endpoints to m_base plus
// kBasePath, and control appends them to m_base plus "/control/".
class CloudsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.start());
        m_base = m_sim.baseAddress();
    }
    json api(const std::string& endpoint, const json& body) {
        const Answer a = request(m_base + cloudsim::kBasePath + endpoint, "POST", body.dump());
        EXPECT_TRUE(a.ok && a.status == 200) << endpoint << " " << a.status;
        // Parsing without exceptions gives a discarded value for a bad body, so an EXPECT reports
        // the failure instead of a throw ending the test.
        return json::parse(a.body, nullptr, false);
    }
    json control(const std::string& what, const json& body = json::object()) {
        const Answer a = request(m_base + "/control/" + what, "POST", body.dump());
        EXPECT_EQ(a.status, 200) << what << " " << a.body;
        return json::parse(a.body, nullptr, false);
    }
    std::string login() {
        const json r = api("users/login", {{"loginname", "alice"}, {"password", "pw"}});
        // 99 stands for a missing state, so an answer without one fails the check; the token is ""
        // when absent.
        EXPECT_EQ(r.value("state", 99), 0);
        return r.value("token", "");
    }

    cloudsim::Service m_sim;
    std::string m_base;
};

TEST_F(CloudsimTest, ControlSeedsAccountsAndDevicesThatTheApiServes) {
    control("account", {{"loginname", "alice"}, {"password", "pw"}});
    // The first device sends devstate as an explicit null and the second leaves it out, so the
    // list must tell a null field from a missing one.
    control("device", {{"loginname", "alice"}, {"devicesn", "SN1"}, {"devicename", "One"}, {"password", "d1"},
                       {"devstate", nullptr}});
    control("device", {{"loginname", "alice"}, {"devicesn", "SN2"}, {"devicename", "Two"}, {"password", "d2"},
                       {"devstate_missing", true}});
    EXPECT_EQ(api("users/login", {{"loginname", "alice"}, {"password", "no"}})["state"], -2);
    EXPECT_EQ(api("users/login", {{"loginname", "bob"}, {"password", "pw"}})["state"], -1);
    const std::string token = login();
    // The token goes into the URL path, so it is escaped; "&ph" follows it.
    char* escaped = curl_easy_escape(nullptr, token.c_str(), int(token.size()));
    const Answer list =
        request(m_base + cloudsim::kBasePath + "device/getDeviceListByToken/" + escaped + "&ph", "GET");
    curl_free(escaped);
    ASSERT_EQ(list.status, 200);
    const json devices = json::parse(list.body);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[0]["devstate"].is_null());
    EXPECT_FALSE(devices[1].contains("devstate"));
    EXPECT_EQ(devices[1]["pushstate"], "0");

    // The log keeps what was sent, and can be read and cleared over HTTP.
    const Answer log = request(m_base + "/control/requests", "GET");
    const json entries = json::parse(log.body);
    // Four entries: the three logins and the device list. The control calls that seeded the
    // account and devices are not logged, and entries[0] is the wrong-password login.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0]["json"]["loginname"], "alice");
    EXPECT_EQ(entries[0]["contentType"], "application/json");
    control("requests/clear");
    // Cleared over HTTP, then checked in-process through the service object.
    EXPECT_TRUE(m_sim.requests().empty());
}

TEST_F(CloudsimTest, FaultModesApplyToTheNamedEndpointForTheGivenCount) {
    control("account", {{"loginname", "alice"}, {"password", "pw"}});
    // The count is spent only by the named endpoint: signup answers normally, the first login gets
    // -9, and the second is back to 0.
    control("fault", {{"mode", "state"}, {"state", -9}, {"endpoint", "users/login"}, {"count", 1}});
    EXPECT_EQ(api("users/signup", {{"loginname", "b"}, {"password", "p"}, {"email", ""},
                                   {"captcha", cloudsim::kDefaultCaptcha}})["state"], 0);
    EXPECT_EQ(api("users/login", {{"loginname", "alice"}, {"password", "pw"}})["state"], -9);
    EXPECT_EQ(api("users/login", {{"loginname", "alice"}, {"password", "pw"}})["state"], 0);

    struct Case {
        const char* mode;
        long status;
        bool answered;
        const char* body;
    } cases[] = {{"http500", 500, true, "{\"state\":0}"}, {"not-json", 200, true, nullptr},
                 {"empty", 200, true, ""},               {"close", 0, false, nullptr}};
    for (const auto& c : cases) {
        control("fault", {{"mode", c.mode}, {"count", 1}});
        const Answer a = request(m_base + cloudsim::kBasePath + "users/login", "POST", "{}");
        EXPECT_EQ(a.ok, c.answered) << c.mode;
        if (c.answered) {
            EXPECT_EQ(a.status, c.status) << c.mode;
        }
        if (c.body) {
            EXPECT_EQ(a.body, c.body) << c.mode;
        }
        if (std::string(c.mode) == "not-json") {
            EXPECT_TRUE(json::parse(a.body, nullptr, false).is_discarded());
        }
    }
    // No count is given for no-answer; the client's 300 ms timeout makes the hung request fail
    // quickly.
    control("fault", {{"mode", "no-answer"}});
    const Answer hung = request(m_base + cloudsim::kBasePath + "users/login", "POST", "{}", 300);
    EXPECT_FALSE(hung.ok);
    // Control requests are never affected.
    EXPECT_EQ(control("fault", {{"mode", "none"}})["ok"], true);
    EXPECT_EQ(api("users/login", {{"loginname", "alice"}, {"password", "pw"}})["state"], 0);
}

TEST_F(CloudsimTest, ExpiredTokensAreRefused) {
    control("account", {{"loginname", "alice"}, {"password", "pw"}});
    const std::string token = login();
    // The three states tell apart a live token (-5 here for device X), an expired one (-2) and an
    // empty one (-1).
    EXPECT_EQ(api("device/deleteDevice", {{"token", token}, {"devicesn", "X"}})["state"], -5);
    control("expire", {{"token", token}});
    EXPECT_EQ(api("device/deleteDevice", {{"token", token}, {"devicesn", "X"}})["state"], -2);
    EXPECT_EQ(api("device/deleteDevice", {{"token", ""}, {"devicesn", "X"}})["state"], -1);
}

TEST_F(CloudsimTest, MalformedRequestsAreAnsweredAndDropped) {
    // A body over the bound and a request line without a target; the service goes on answering.
    const std::string big(2 * 1024 * 1024, 'x');
    const Answer tooBig = request(m_base + cloudsim::kBasePath + "users/login", "POST", big);
    EXPECT_TRUE(!tooBig.ok || tooBig.status == 400);
    EXPECT_EQ(request(m_base + cloudsim::kBasePath + "users/login", "POST", "[1,2]").body, "{\"state\":-4}");
    const Answer missing = request(m_base + "/nothing", "GET");
    EXPECT_EQ(missing.status, 404);
    control("account", {{"loginname", "alice"}, {"password", "pw"}});
    EXPECT_FALSE(login().empty());
}

TEST_F(CloudsimTest, StateFileKeepsAccountsAcrossRuns) {
    const fs::path dir = fs::temp_directory_path() / ("cloudsim-state-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "state.json").string();
    {
        cloudsim::Service first;
        ASSERT_TRUE(first.setStateFile(file));
        first.addAccount("alice", "pw");
        ASSERT_TRUE(first.addDevice("alice", "SN1", "One", "d1"));
        first.registerPush("SN1", "phone");
    }
    cloudsim::Service second;
    ASSERT_TRUE(second.setStateFile(file));
    EXPECT_TRUE(second.hasDevice("alice", "SN1"));
    EXPECT_EQ(second.registrations("SN1"), std::set<std::string>{"phone"});
    // A file that is not JSON makes setStateFile answer false.
    std::ofstream(file) << "not json";
    cloudsim::Service third;
    EXPECT_FALSE(third.setStateFile(file));
    fs::remove_all(dir);
}

// A UNIX stream socket standing in for the app's push service.
class PushSocket {
public:
    PushSocket() {
        m_dir = fs::temp_directory_path() / ("cloudsim-push-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        m_path = (m_dir / "push.sock").string();
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // sa is zeroed and at most sun_path minus one byte is copied, so the path always ends in a
        // zero byte.
        strncpy(sa.sun_path, m_path.c_str(), sizeof sa.sun_path - 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
    }
    ~PushSocket() {
        ::close(m_fd);
        fs::remove_all(m_dir);
    }
    const std::string& path() const { return m_path; }
    // The next payload written (read to the writer's close); "" when none comes within the wait.
    std::string next(int waitMs = 10000) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1) return "";
        const int c = ::accept(m_fd, nullptr, nullptr);
        std::string out;
        char buf[1024];
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        ::close(c);
        return out;
    }

private:
    fs::path m_dir;
    std::string m_path;
    int m_fd = -1;
};

TEST_F(CloudsimTest, AlarmReachesThePushSocketOfARegisteredPhone) {
    PushSocket socket;
    control("account", {{"loginname", "alice"}, {"password", "pw"}});
    control("device", {{"loginname", "alice"}, {"devicesn", "SN1"}, {"devicename", "One"}, {"password", "d"}});
    control("push-socket", {{"path", socket.path()}});
    // "now" gives the service the phone's time of day for its do-not-disturb check.
    const json alarm = {{"devicesn", "SN1"}, {"channel", 2}, {"alarmtype", 257}, {"time", "2026-12-12 10:00:00"},
                        {"num", 3}, {"now", "12:00:00"}};
    // Not registered yet: nothing goes out.
    EXPECT_EQ(control("alarm", alarm)["delivered"], 0);

    const std::string token = login();
    ASSERT_EQ(api("mobiledevice.registerEx", {{"token", token}, {"devicesnlist", {"SN1"}}, {"pushtoken", "phone"},
                                              {"pushtype", "0"}, {"server", "127.0.0.1"}})["state"], 0);
    EXPECT_EQ(control("alarm", alarm)["delivered"], 1);
    const json payload = json::parse(socket.next(), nullptr, false);
    ASSERT_TRUE(payload.is_object());
    // The media key joins serial, channel, alarm type and time with underscores.
    EXPECT_EQ(payload["aps"]["mediakey"], "SN1_2_257_2026-12-12 10:00:00");
    EXPECT_EQ(payload["aps"]["num"], 3);
    EXPECT_EQ(payload["aps"]["extend"], ".jpg");
    EXPECT_EQ(payload["aps"]["data"], (json{{"channelMask", 1}, {"diskNo", 0}}));

    // The phone's push configuration holds pushes back: inside the do-not-disturb window (which
    // may wrap past midnight), or with pushes off.
    struct Case {
        json config;
        const char* now;
        int delivered;
    } cases[] = {
        {{{"bsleeptime", "22:00:00"}, {"esleeptime", "06:00:00"}, {"pushenable", 1}, {"sleepenable", 1}}, "23:30:00", 0},
        {{{"bsleeptime", "22:00:00"}, {"esleeptime", "06:00:00"}, {"pushenable", 1}, {"sleepenable", 1}}, "12:00:00", 1},
        {{{"bsleeptime", "22:00:00"}, {"esleeptime", "06:00:00"}, {"pushenable", 1}, {"sleepenable", 0}}, "23:30:00", 1},
        {{{"bsleeptime", "00:00:00"}, {"esleeptime", "00:00:00"}, {"pushenable", 0}, {"sleepenable", 0}}, "12:00:00", 0},
    };
    for (const auto& c : cases) {
        json upload = c.config;
        upload["token"] = token;
        upload["pushtoken"] = "phone";
        ASSERT_EQ(api("mobiledevice.pushconfigupload", upload)["state"], 0);
        json a = alarm;
        a["now"] = c.now;
        EXPECT_EQ(control("alarm", a)["delivered"], c.delivered) << c.config.dump() << " " << c.now;
        // Each delivered push is read off the socket so that a later case does not pick up an
        // earlier payload.
        if (c.delivered) {
            EXPECT_FALSE(socket.next().empty());
        }
    }
}

// The program prints its port first and points an application home's defaults at itself,
// keeping the other keys of the file.
TEST(CloudsimProgram, PrintsItsPortFirstAndWritesTheBaseAddress) {
    // The child's standard output goes to a pipe, from which the first line, "port N", is read.
    // Login then runs against that port, and the defaults file must gain cloud_base_url while
    // keeping is_default. When exec fails, the child exits with 127 and no line comes.
    const std::string program = std::string(KRY_BINARY_DIR) + "/tools/cloudsim";
    if (!fs::exists(program)) GTEST_SKIP() << "cloudsim is not built";
    const fs::path dir = fs::temp_directory_path() / ("cloudsim-home-" + std::to_string(getpid()));
    const fs::path defaults = dir / "Library" / "Preferences" / "defaults.json";
    fs::create_directories(defaults.parent_path());
    std::ofstream(defaults) << R"({"is_default":"false"})";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(program.c_str(), "cloudsim", "--account", "alice:pw", "--defaults", defaults.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1 && read(out[0], &c, 1) == 1) line += c;
    unsigned port = 0;
    EXPECT_EQ(sscanf(line.c_str(), "port %u", &port), 1) << line;
    // Port 0 means the line didn't parse; the network checks are skipped.
    if (port) {
        const Answer a = request("http://127.0.0.1:" + std::to_string(port) + cloudsim::kBasePath + "users/login",
                                 "POST", R"({"loginname":"alice","password":"pw"})");
        EXPECT_EQ(json::parse(a.body, nullptr, false).value("state", 99), 0);
        std::ifstream in(defaults);
        const json values = json::parse(in, nullptr, false);
        EXPECT_EQ(values.value("cloud_base_url", ""), "http://127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(values.value("is_default", ""), "false");
    }
    // The child is terminated and reaped before the folder is removed.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    fs::remove_all(dir);
}

} // namespace

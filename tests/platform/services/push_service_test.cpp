/*
 * Exercises the push service through its local socket. The fixture points the runtime home at a
 * temporary folder, creates a service and routes its three callbacks into fields. registerNow then
 * pumps the main loop until one of those callbacks fires. Each test sends JSON either with the
 * static deliver helper or with a raw stream socket from connectSender, then checks the reply
 * text, the delivered and dropped counters, and what reached the delegate. TearDown destroys the
 * service, then drains the main run loop, then clears the home.
 */
#include "ServicesTestSupport.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/PushService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using svc::PushService;

namespace {

class PushTest : public ::testing::Test {
protected:
    // The home is set and its layout made before the service is constructed, because the socket
    // path is derived from the home (see the path check in SocketIsPrivateToTheUser) and the token
    // lives in user defaults.
    void SetUp() override {
        rt::Paths::setHome(tmp.path());
        rt::Paths::ensureHomeLayout();
        service = std::make_unique<PushService>();
        PushService::Callbacks cb;
        // Only this callback sets registered; registerNow waits on it or on a non-empty failure,
        // whichever comes first.
        cb.didRegister = [this](const std::vector<uint8_t>& t) {
            token = t;
            registered = true;
        };
        cb.didFailToRegister = [this](const std::string& e) { failure = e; };
        cb.didReceiveRemoteNotification = [this](const nlohmann::json& p) {
            // The delegate checks its own thread, so every test that receives a payload also
            // checks the hop to the main queue.
            EXPECT_TRUE(rt::RunLoop::isMainThread());
            received.push_back(p);
        };
        service->setCallbacks(cb);
    }
    // The service is destroyed first, so its socket is gone before pending main-loop work is
    // drained and the home is reset to empty.
    void TearDown() override {
        service.reset();
        rt::RunLoop::main().runUntilIdle();
        rt::Paths::setHome("");
    }
    // runMainUntil returns false if neither callback fired in time; the streamed failure text
    // makes a refused registration show its reason.
    void registerNow() {
        service->registerForRemoteNotifications();
        ASSERT_TRUE(runMainUntil([&] { return registered || !failure.empty(); }));
        ASSERT_TRUE(registered) << failure;
    }

    TempDir tmp;
    std::unique_ptr<PushService> service;
    bool registered = false;
    std::vector<uint8_t> token;
    std::string failure;
    std::vector<nlohmann::json> received;
};

// A complete payload with a nested aps object; the tests compare its mediakey string and
// data.channelMask unchanged on arrival.
const char* kAlarm =
    R"({"aps":{"alert":"Motion","mediakey":"A1B2C3D4_2_257_20240501083000","data":{"channelMask":2,"diskNo":0},"extend":".jpg","num":2}})";

} // namespace

// The token is 32 random bytes stored as hex text, two characters per byte, so 64 characters.
// After the service is gone, the static deviceToken reads the same value back. A stored value that
// does not parse as hex yields a fresh 32-byte token instead.
TEST_F(PushTest, RegistrationYieldsAStoredRandomToken) {
    registerNow();
    ASSERT_EQ(token.size(), 32u);
    auto stored = rt::UserDefaults::standard().stringForKey(PushService::kTokenKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, PushService::hexText(token));
    EXPECT_EQ(stored->size(), 64u);
    // The same token after the next launch.
    service.reset();
    EXPECT_EQ(PushService::deviceToken(), token);
    // A damaged stored token is replaced by a new one.
    rt::UserDefaults::standard().setString(PushService::kTokenKey, "<not hex>");
    auto fresh = PushService::deviceToken();
    EXPECT_EQ(fresh.size(), 32u);
    EXPECT_NE(fresh, token);
}

// lstat reports the path itself rather than following a link, so S_ISSOCK proves a real socket
// sits there. Only the permission bits are compared: 0600 on the socket and 0700 on its folder.
TEST_F(PushTest, SocketIsPrivateToTheUser) {
    registerNow();
    const std::string path = PushService::socketPath();
    EXPECT_EQ(path, tmp.path() + "/Library/Push/push.sock");
    struct stat st{};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat((tmp.path() + "/Library/Push").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PushTest, PayloadReachesTheDelegateOnTheMainQueue) {
    registerNow();
    std::string reply;
    // deliver answers synchronously with the service's reply, while the delegate call comes later
    // on the main loop, hence the wait that follows.
    ASSERT_TRUE(PushService::deliver(PushService::socketPath(), kAlarm, &reply)) << reply;
    EXPECT_EQ(reply, "OK");
    ASSERT_TRUE(runMainUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0]["aps"]["mediakey"], "A1B2C3D4_2_257_20240501083000");
    EXPECT_EQ(received[0]["aps"]["data"]["channelMask"], 2);
    // Several in a row arrive in order.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PushService::deliver(PushService::socketPath(), R"({"aps":{"num":)" + std::to_string(i) + "}}"));
    // Three more payloads follow the first, so received holds 4 and entry i+1 carries num i;
    // payloadsDelivered counts all four.
    ASSERT_TRUE(runMainUntil([&] { return received.size() == 4; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(received[size_t(i) + 1]["aps"]["num"], i);
    EXPECT_EQ(service->payloadsDelivered(), 4u);
}

// The first four cases are unparsable, empty, or valid JSON that is not an object. The last wraps
// kMaxPayload x's in 10 bytes of JSON, so it is 10 bytes over the limit and must be refused for
// size.
TEST_F(PushTest, MalformedPayloadsAreDropped) {
    registerNow();
    struct Case {
        std::string payload, reply;
    } cases[] = {
        {"{\"aps\": {", "ERR malformed"},
        {"not json at all", "ERR malformed"},
        {"[1,2,3]", "ERR malformed"},
        {"", "ERR malformed"},
        {std::string("{\"aps\":\"") + std::string(PushService::kMaxPayload, 'x') + "\"}", "ERR too large"},
    };
    for (const auto& c : cases) {
        std::string reply;
        EXPECT_FALSE(PushService::deliver(PushService::socketPath(), c.payload, &reply));
        // A sender cut off while still writing the oversized payload may see its write fail instead.
        if (c.reply != "ERR too large" || reply.rfind("ERR", 0) == 0) {
            EXPECT_EQ(reply, c.reply) << c.payload.substr(0, 40);
        }
    }
    // Every refused payload counts as dropped, including the oversized one whose reply may not
    // have been read.
    EXPECT_EQ(service->payloadsDropped(), 5u);
    // The service still works afterwards, and nothing malformed reached the delegate.
    ASSERT_TRUE(PushService::deliver(PushService::socketPath(), kAlarm));
    ASSERT_TRUE(runMainUntil([&] { return received.size() == 1; }));
    // Draining once more gives any late delegate call a chance to show up before the count is
    // checked.
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(received.size(), 1u);
}

namespace {

// A sender connected to the service's socket that writes by itself; -1 when it cannot connect.
int connectSender() {
    // Returns a plain connected stream socket so the test controls the timing of each write and
    // read, unlike deliver.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = PushService::socketPath();
    std::copy(path.begin(), path.end(), addr.sun_path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The reply arrives while the write side is still open, so the service must detect the end of a
// JSON object itself. buf is zero-filled, so the 3 bytes "OK\n" read into it form a C string for
// STREQ.
TEST_F(PushTest, SenderKeepingItsSideOpenIsServedOnceTheObjectIsWhole) {
    registerNow();
    int fd = connectSender();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kAlarm, strlen(kAlarm)), ssize_t(strlen(kAlarm)));
    char buf[16] = {};
    ASSERT_EQ(read(fd, buf, 3), 3); // blocks until the answer: no shutdown needed
    EXPECT_STREQ(buf, "OK\n");
    close(fd);
    ASSERT_TRUE(runMainUntil([&] { return received.size() == 1; }));
}

// The head ends mid-object and puts a brace, an escaped quote and a bracket inside a JSON string.
// Object detection must track string and escape state, or it would close the object early or late.
TEST_F(PushTest, ASenderTricklingItsPayloadHoldsUpNoOther) {
    registerNow();
    int slow = connectSender();
    ASSERT_GE(slow, 0);
    // A byte at a time; the braces and quote inside the text close nothing.
    const std::string head = R"({"aps":{"alert":"a } \" ] {",)";
    for (char c : head)
        ASSERT_EQ(write(slow, &c, 1), 1);
    // Another sender is served meanwhile, while the first is still waiting for its answer.
    std::string reply;
    ASSERT_TRUE(PushService::deliver(PushService::socketPath(), kAlarm, &reply)) << reply;
    ASSERT_TRUE(runMainUntil([&] { return received.size() == 1; }));
    char buf[16] = {};
    // With MSG_DONTWAIT, recv returns -1 while nothing is queued, which shows the slow sender has
    // not been answered yet.
    EXPECT_EQ(recv(slow, buf, sizeof buf, MSG_DONTWAIT), -1) << buf;
    // The rest makes the object whole: served with the sender's side still open.
    const std::string tail = R"("num":3}})";
    for (char c : tail)
        ASSERT_EQ(write(slow, &c, 1), 1);
    ASSERT_EQ(read(slow, buf, 3), 3);
    EXPECT_STREQ(buf, "OK\n");
    close(slow);
    ASSERT_TRUE(runMainUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[1]["aps"]["alert"], "a } \" ] {");
    EXPECT_EQ(received[1]["aps"]["num"], 3);
    // One delivery from kAlarm and one from the trickled sender; the partial head alone did not
    // count.
    EXPECT_EQ(service->payloadsDelivered(), 2u);
}

// Covers four situations: a dead socket file left behind, a second instance, unregistering, and a
// regular file at the socket path.
TEST_F(PushTest, StaleSocketIsReplacedAndAForeignFileIsKept) {
    // A socket file left by a run that ended without cleaning up.
    {
        // mkdir must succeed, which shows the home layout from SetUp did not already create
        // Library/Push; bind then leaves a socket file with no listener.
        ASSERT_EQ(mkdir((tmp.path() + "/Library/Push").c_str(), 0700), 0);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = PushService::socketPath();
        std::copy(path.begin(), path.end(), addr.sun_path);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd); // the file stays, nobody listens
    }
    // Registration succeeds over the leftover file, so a socket nobody answers on is replaced.
    registerNow();
    ASSERT_TRUE(PushService::deliver(PushService::socketPath(), kAlarm));

    // A second copy on the same home does not steal the socket of a running one.
    PushService second;
    std::string err;
    PushService::Callbacks cb;
    cb.didFailToRegister = [&](const std::string& e) { err = e; };
    second.setCallbacks(cb);
    second.registerForRemoteNotifications();
    // The second instance finds a live listener at the path and must fail, leaving the first one
    // still serving.
    ASSERT_TRUE(runMainUntil([&] { return !err.empty(); }));
    EXPECT_NE(err.find("another instance"), std::string::npos) << err;
    EXPECT_TRUE(PushService::deliver(PushService::socketPath(), kAlarm));

    service->unregisterForRemoteNotifications();
    std::string reply;
    EXPECT_FALSE(PushService::deliver(PushService::socketPath(), kAlarm, &reply));
    // Unregistering removes the listener, so connecting fails and the helper's reply says so.
    EXPECT_NE(reply.find("cannot connect"), std::string::npos) << reply;

    std::ofstream(PushService::socketPath()) << "user data";
    err.clear();
    second.registerForRemoteNotifications();
    ASSERT_TRUE(runMainUntil([&] { return !err.empty(); }));
    // A regular file at the path is refused as not a socket, and its contents are left intact.
    EXPECT_NE(err.find("not a socket"), std::string::npos) << err;
    std::ifstream in(PushService::socketPath());
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "user data");
}

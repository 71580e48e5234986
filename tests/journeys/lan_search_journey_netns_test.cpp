// The LAN search as a user walks it through the program, on a small network of its own: two
// network namespaces joined by a cable (a veth pair), the program in one (10.77.0.1/24), a
// simulated recorder answering the search in the other (10.77.0.2). The search request is
// broadcast on that network only. Home's Add device, IP form, Search: the recorder is listed by its
// address and port; picking it fills the form, and Save adds the recorder, which comes online with
// its channels. Skipped without the rights to make namespaces.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "base/AppSettings.h"
#include "devices/AddDeviceViewController.h"
#include "devices/DevListView.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TextField.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using journey::JourneyRig;

constexpr const char* kPhone = "10.77.0.1";
constexpr const char* kRecorder = "10.77.0.2";
constexpr const char* kBroadcast = "10.77.0.255";

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Two namespaces on one /24 network. make() answers null without the rights or the ip tool.
class LanLab {
public:
    static std::unique_ptr<LanLab> make() {
        if (::geteuid() != 0 || !run("command -v ip")) return nullptr;
        std::unique_ptr<LanLab> lab(new LanLab());
        return lab->build() ? std::move(lab) : nullptr;
    }
    ~LanLab() {
        for (const auto& n : m_ns) run("ip netns del " + n);
    }
    std::string phone() const { return m_p + "ph"; }
    std::string recorder() const { return m_p + "rec"; }

    // Runs fn on a thread inside the namespace (sockets and threads it makes stay there).
    static bool in(const std::string& ns, const std::function<void()>& fn) {
        bool ok = false;
        std::thread t([&] {
            const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            ok = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (ok) fn();
        });
        t.join();
        return ok;
    }

private:
    LanLab() : m_p("kj" + std::to_string(::getpid() % 100000) + "_") {}
    bool build() {
        for (const std::string& n : {phone(), recorder()}) {
            if (!run("ip netns add " + n)) return false;
            m_ns.push_back(n);
            if (!run("ip -n " + n + " link set lo up")) return false;
        }
        const std::vector<std::string> cmds = {
            "ip -n " + phone() + " link add eth0 type veth peer name eth0 netns " + recorder(),
            "ip -n " + phone() + " addr add " + kPhone + "/24 broadcast " + kBroadcast + " dev eth0",
            "ip -n " + recorder() + " addr add " + kRecorder + "/24 broadcast " + kBroadcast + " dev eth0",
            "ip -n " + phone() + " link set eth0 up",
            "ip -n " + recorder() + " link set eth0 up",
        };
        for (const auto& c : cmds)
            if (!run(c)) return false;
        return true;
    }
    std::string m_p;
    std::vector<std::string> m_ns;
};

// Moves the calling thread (the test's main thread, before the program makes any thread) into a
// namespace, and back when it goes.
class InNamespace {
public:
    explicit InNamespace(const std::string& ns) {
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        m_ok = m_home >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) ::close(fd);
    }
    ~InNamespace() {
        if (m_ok) (void)::setns(m_home, CLONE_NEWNET);
        if (m_home >= 0) ::close(m_home);
    }
    bool ok() const { return m_ok; }

private:
    int m_home = -1;
    bool m_ok = false;
};

// The network namespace (its inode) of a thread, or of the namespace file of that name.
ino_t namespaceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The threads of this process that run outside both of the lab's namespaces (none may: whatever
// they sent would leave the lab).
std::vector<std::string> threadsOutside(const LanLab& lab) {
    const ino_t phone = namespaceOf("/run/netns/" + lab.phone()), recorder = namespaceOf("/run/netns/" + lab.recorder());
    std::vector<std::string> out;
    if (phone == 0 || recorder == 0) return {"the lab's namespaces"};
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        const ino_t ns = namespaceOf(it->path().string() + "/ns/net");
        if (ns == 0 || (ns != phone && ns != recorder)) out.push_back(it->path().filename().string());
    }
    return out;
}

std::shared_ptr<AddDeviceViewController> addScreen(JourneyRig& rig) {
    return std::dynamic_pointer_cast<AddDeviceViewController>(rig.topScreen());
}

} // namespace

TEST(LanSearchJourney, ARecorderOnTheLocalNetworkIsFoundPickedAndAdded) {
    auto lab = LanLab::make();
    if (!lab) GTEST_SKIP() << "no rights for network namespaces, or the ip tool is missing";

    // The recorder, in its namespace, answering the search on the recorders' port.
    std::unique_ptr<devsim::Device> device;
    ASSERT_TRUE(LanLab::in(lab->recorder(), [&] {
        devsim::Settings s;
        s.channels = 4;
        s.main_width = 320, s.main_height = 240, s.sub_width = 160, s.sub_height = 128;
        s.bind_address = kRecorder;
        s.lan_search = true;
        s.lan_bind_address = "0.0.0.0";
        s.lan_port = 6060;
        device = std::make_unique<devsim::Device>(s);
        device->start();
    }));
    ASSERT_GT(device->port(), 0) << device->error();

    InNamespace phone(lab->phone());
    ASSERT_TRUE(phone.ok());
    {
        JourneyRig rig("lan-search");
        rt::UserDefaults::standard().setString(AppSettings::kLanBroadcastAddress, kBroadcast);
        rt::UserDefaults::standard().synchronize();
        ASSERT_TRUE(rig.start()) << rig.error();
        ASSERT_TRUE(rig.waitForRefresh());
        EXPECT_TRUE(rig.deviceNames().empty());

        // Every thread of the program runs on the lab's network: the search's broadcast stays there.
        ASSERT_EQ(threadsOutside(*lab), std::vector<std::string>{}) << "threads outside the lab";

        // Add device, the IP form, Search.
        ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
        ASSERT_TRUE(rig.waitFor([&] { return addScreen(rig) != nullptr; }, 5));
        auto add = addScreen(rig);
        ASSERT_TRUE(add->segmentConnect());
        rig.tapSegment(*add->segmentConnect(), 1);
        ASSERT_TRUE(rig.driver().isVisible(*add->ipView));
        ASSERT_TRUE(rig.tapTextAndSettle("btnSearch"));
        ASSERT_TRUE(rig.waitFor([&] { return addScreen(rig) == nullptr; }, 5));

        // The recorder answers: one row with its address and port.
        const std::string row = std::string("lan ") + kRecorder + ":" + std::to_string(device->port());
        ASSERT_TRUE(rig.waitForText(row, 15)) << "no answer to the search";
        auto tables = journey::visibleViewsOf<ui::TableView>(*rig.topScreen()->view());
        ASSERT_EQ(tables.size(), 1u);
        ui::TableView* table = tables.front();
        EXPECT_EQ(table->numberOfRows(0), 1);
        rig.shot("search");
        ASSERT_TRUE(rig.tapRow(*table, row));

        // Back on the form, filled with the address and port; the user adds the login; Save.
        ASSERT_TRUE(rig.waitFor([&] { return addScreen(rig) == add; }, 5));
        rig.driver().runUntilIdle();
        EXPECT_EQ(add->tfIPAddr->text(), kRecorder);
        EXPECT_EQ(add->tfIPPort->text(), std::to_string(device->port()));
        rig.typeInto(*add->tfIPUserName, "admin");
        rig.typeInto(*add->tfIPPwd, "123456");
        const std::string name = add->tfIPDevName->text();
        rig.shot("form-from-search");
        ASSERT_TRUE(rig.tapTextAndSettle("save"));
        ASSERT_TRUE(rig.waitFor([&] { return addScreen(rig) == nullptr; }, 20))
            << rig.alertMessage().value_or("no alert") << ", status " << add->verifyStatus();
        EXPECT_EQ(rig.alertMessage(), JourneyRig::text("alertMsg6"));
        rig.dismissAlert();

        // Listed online, with the recorder's four channels, at its address on the network.
        ASSERT_TRUE(rig.waitForRefresh(2));
        std::shared_ptr<DeviceInfo> added;
        const auto list = rig.deviceTree()->deviceArray();
        for (auto& d : *list)
            if (d->devname() == name) added = d;
        ASSERT_TRUE(added);
        EXPECT_EQ(added->ipaddr(), kRecorder);
        EXPECT_EQ(added->nPort(), std::to_string(device->port()));
        EXPECT_EQ(added->nChnNum(), "4");
        EXPECT_EQ(added->online(), "1");
        EXPECT_GE(device->sessions(), 1u);
        rig.shot("added");
    }
    device->stop();
}

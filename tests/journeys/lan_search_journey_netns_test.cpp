// The LAN search as a user walks it through the program, on a small network of its own: the
// program in one network namespace (10.77.0.1/24) and two simulated recorders, each in its own
// (10.77.0.2 and .3), joined by a switch (a bridge and veth cables). The search request is
// broadcast on that network only. Home's Add device, IP form, Search: each recorder is listed by
// its address and port; picking one fills the form, and Save adds that recorder, which comes online
// with its channels. An ONVIF camera on that network answers the search's WS-Discovery probe and
// is listed beside a recorder; picking it fills the ONVIF form. Each search goes out on its own: on
// a network with a multicast route and no broadcast route the camera is still listed, and the
// screen says the recorders' search could not be sent (and the other way round). Skipped without
// the rights to make namespaces.
#include "JourneyRig.h"
#include "ScreenSteps.h"
#include "support/OnvifCam.h"
#include "support/TwoHostLan.h"

#include "base/AppSettings.h"
#include "devices/AddDeviceViewController.h"
#include "devices/BroadcastViewController.h"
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
#include <utility>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using journey::JourneyRig;

constexpr const char* kPhone = "10.77.0.1";
constexpr const char* kRecorder = "10.77.0.2";
constexpr const char* kRecorder2 = "10.77.0.3";
constexpr const char* kBroadcast = "10.77.0.255";

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Three namespaces on one /24 network. make() answers null without the rights or the ip tool.
// The phone's routes: the network's (for its broadcast) and the multicast one, unless left out.
struct LanRoutes {
    bool broadcast = true;
    bool multicast = true;
};

class LanLab {
public:
    static std::unique_ptr<LanLab> make(LanRoutes routes = {}) {
        if (::geteuid() != 0 || !run("command -v ip")) return nullptr;
        std::unique_ptr<LanLab> lab(new LanLab(routes));
        return lab->build() ? std::move(lab) : nullptr;
    }
    ~LanLab() {
        for (const auto& n : m_ns) run("ip netns del " + n);
    }
    std::string phone() const { return m_p + "ph"; }
    std::string recorder() const { return m_p + "rec"; }
    std::string recorder2() const { return m_p + "rec2"; }

    // Runs fn on a thread inside the namespace (sockets and threads it makes stay there).
    static bool in(const std::string& ns, const std::function<void()>& fn) { return testsupport::TwoHostLan::in(ns, fn); }

private:
    explicit LanLab(LanRoutes routes) : m_p("kj" + std::to_string(::getpid() % 100000) + "_"), m_routes(routes) {}
    bool build() {
        for (const std::string& n : {phone(), recorder(), recorder2()}) {
            if (!run("ip netns add " + n)) return false;
            m_ns.push_back(n);
            if (!run("ip -n " + n + " link set lo up")) return false;
        }
        // The phone's side is a switch (a bridge) with a cable to each recorder.
        const std::string ph = "ip -n " + phone() + " ";
        const std::vector<std::string> cmds = {
            // A plain switch: it floods multicast to every port (no snooping, which without a
            // querier on the network may hold a group's packets back).
            ph + "link add br0 type bridge mcast_snooping 0",
            ph + "link add v1 type veth peer name eth0 netns " + recorder(),
            ph + "link add v2 type veth peer name eth0 netns " + recorder2(),
            ph + "link set v1 master br0",
            ph + "link set v2 master br0",
            // Without the network's route (a /32 address) nothing can be sent to its broadcast.
            ph + "addr add " + kPhone + (m_routes.broadcast ? "/24 broadcast " + std::string(kBroadcast) : std::string("/32")) +
                " dev br0",
            "ip -n " + recorder() + " addr add " + kRecorder + "/24 broadcast " + kBroadcast + " dev eth0",
            "ip -n " + recorder2() + " addr add " + kRecorder2 + "/24 broadcast " + kBroadcast + " dev eth0",
            ph + "link set v1 up",
            ph + "link set v2 up",
            ph + "link set br0 up",
            "ip -n " + recorder() + " link set eth0 up",
            "ip -n " + recorder2() + " link set eth0 up",
            // Multicast (the ONVIF cameras' WS-Discovery) goes over the lab's network too.
            "ip -n " + recorder() + " route add 224.0.0.0/4 dev eth0",
            "ip -n " + recorder2() + " route add 224.0.0.0/4 dev eth0",
        };
        for (const auto& c : cmds)
            if (!run(c)) return false;
        return !m_routes.multicast || run(ph + "route add 224.0.0.0/4 dev br0");
    }
    std::string m_p;
    LanRoutes m_routes;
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
    std::set<ino_t> inside;
    for (const std::string& ns : {lab.phone(), lab.recorder(), lab.recorder2()}) {
        const ino_t inode = namespaceOf("/run/netns/" + ns);
        if (inode == 0) return {"the lab's namespace " + ns};
        inside.insert(inode);
    }
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        if (!inside.count(namespaceOf(it->path().string() + "/ns/net"))) out.push_back(it->path().filename().string());
    return out;
}

} // namespace

TEST(LanSearchJourney, RecordersOnTheLocalNetworkAreListedAndThePickedOneIsAdded) {
    auto lab = LanLab::make();
    if (!lab) GTEST_SKIP() << "no rights for network namespaces, or the ip tool is missing";

    // Two recorders, each in its namespace, answering the search on the recorders' port.
    std::vector<std::unique_ptr<devsim::Device>> devices;
    const struct {
        std::string ns;
        const char* address;
        int channels;
    } hosts[] = {{lab->recorder(), kRecorder, 4}, {lab->recorder2(), kRecorder2, 8}};
    for (const auto& host : hosts) {
        ASSERT_TRUE(LanLab::in(host.ns, [&] {
            devsim::Settings s;
            s.channels = host.channels;
            s.main_width = 320, s.main_height = 240, s.sub_width = 160, s.sub_height = 128;
            s.bind_address = host.address;
            s.lan_search = true;
            s.lan_bind_address = "0.0.0.0";
            s.lan_port = 6060;
            devices.push_back(std::make_unique<devsim::Device>(s));
            devices.back()->start();
        }));
    }
    for (auto& d : devices) ASSERT_GT(d->port(), 0) << d->error();
    devsim::Device& device = *devices[1];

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
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
        auto add = journey::addDeviceScreen(rig);
        ASSERT_TRUE(add->segmentConnect());
        rig.tapSegment(*add->segmentConnect(), 1);
        ASSERT_TRUE(rig.driver().isVisible(*add->ipView));
        ASSERT_TRUE(rig.tapTextAndSettle("btnSearch"));
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 5));

        // Both recorders answer: one row each, with its own address and port.
        const std::string row = std::string("lan ") + kRecorder + ":" + std::to_string(devices[0]->port());
        const std::string row2 = std::string("lan ") + kRecorder2 + ":" + std::to_string(device.port());
        ASSERT_TRUE(rig.waitForText(row, 15)) << "no answer to the search";
        ASSERT_TRUE(rig.waitForText(row2, 15)) << "no answer from the second recorder";
        auto tables = journey::visibleViewsOf<ui::TableView>(*rig.topScreen()->view());
        ASSERT_EQ(tables.size(), 1u);
        ui::TableView* table = tables.front();
        rig.pause(0.3); // a late repeat of an answer would show as a third row
        EXPECT_EQ(table->numberOfRows(0), 2);
        rig.shot("search");
        ASSERT_TRUE(rig.tapRow(*table, row2));

        // Back on the form, filled with the address and port; the user adds the login; Save.
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == add; }, 5));
        rig.driver().runUntilIdle();
        EXPECT_EQ(add->tfIPAddr->text(), kRecorder2);
        EXPECT_EQ(add->tfIPPort->text(), std::to_string(device.port()));
        rig.typeInto(*add->tfIPUserName, "admin");
        rig.typeInto(*add->tfIPPwd, "123456");
        const std::string name = add->tfIPDevName->text();
        rig.shot("form-from-search");
        ASSERT_TRUE(rig.tapTextAndSettle("save"));
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 20))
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
        EXPECT_EQ(added->ipaddr(), kRecorder2);
        EXPECT_EQ(added->nPort(), std::to_string(device.port()));
        EXPECT_EQ(added->nChnNum(), "8");
        EXPECT_EQ(added->online(), "1");
        EXPECT_GE(device.sessions(), 1u);
        EXPECT_EQ(devices[0]->sessions(), 0u) << "the recorder not picked is left alone";
        rig.shot("added");
    }
    for (auto& d : devices) d->stop();
}

TEST(LanSearchJourney, AnOnvifCameraIsListedBesideARecorderAndPickedIntoTheOnvifForm) {
    if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "Node.js or the ONVIF camera's packages are missing";
    auto lab = LanLab::make();
    if (!lab) GTEST_SKIP() << "no rights for network namespaces, or the ip tool is missing";

    // A camera answering probes sent to the multicast group on its host, a recorder on the other.
    testsupport::PeerLauncher peers;
    std::unique_ptr<devsim::Device> recorder;
    ASSERT_TRUE(LanLab::in(lab->recorder2(), [&] {
        devsim::Settings s;
        s.channels = 4;
        s.main_width = 320, s.main_height = 240, s.sub_width = 160, s.sub_height = 128;
        s.bind_address = kRecorder2;
        s.lan_search = true;
        s.lan_bind_address = "0.0.0.0";
        s.lan_port = 6060;
        recorder = std::make_unique<devsim::Device>(s);
        recorder->start();
    }));
    ASSERT_GT(recorder->port(), 0) << recorder->error();

    InNamespace phone(lab->phone());
    ASSERT_TRUE(phone.ok());
    // Started from the phone's side (the launcher's threads stay in the lab), the camera on its host.
    auto* cam = testsupport::startOnvifCam(peers, {"--host", kRecorder, "--multicast", "--name", "Garden"},
                                           lab->recorder());
    ASSERT_TRUE(cam) << peers.error();
    {
        JourneyRig rig("lan-search-onvif");
        rt::UserDefaults::standard().setString(AppSettings::kLanBroadcastAddress, kBroadcast);
        rt::UserDefaults::standard().synchronize();
        ASSERT_TRUE(rig.start()) << rig.error();
        ASSERT_TRUE(rig.waitForRefresh());
        ASSERT_EQ(threadsOutside(*lab), std::vector<std::string>{}) << "threads outside the lab";

        // Add device, the ONVIF form, Search.
        ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
        auto add = journey::addDeviceScreen(rig);
        ASSERT_TRUE(add->segmentConnect());
        rig.tapSegment(*add->segmentConnect(), 4);
        ASSERT_TRUE(rig.driver().isVisible(*add->onvifView));
        ASSERT_TRUE(rig.tapTextAndSettle("btnSearch"));
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 5));

        // The camera by its name and address, the recorder by its own; each once.
        const std::string camRow = std::string("onvif ") + kRecorder + ":" + std::to_string(cam->port);
        const std::string recRow = std::string("lan ") + kRecorder2 + ":" + std::to_string(recorder->port());
        ASSERT_TRUE(rig.waitForText(camRow, 10)) << "the camera did not answer the probe";
        ASSERT_TRUE(rig.waitForText(recRow, 10));
        EXPECT_TRUE(rig.find(JourneyRig::text("onvif") + " Garden"));
        auto tables = journey::visibleViewsOf<ui::TableView>(*rig.topScreen()->view());
        ASSERT_EQ(tables.size(), 1u);
        rig.pause(0.3);
        EXPECT_EQ(tables.front()->numberOfRows(0), 2);
        rig.shot("search-with-camera");
        ASSERT_TRUE(rig.tapRow(*tables.front(), camRow));

        // Back on the ONVIF form with the camera's address and port, and its name.
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == add; }, 5));
        rig.driver().runUntilIdle();
        EXPECT_EQ(add->segmentConnect()->selectedSegmentIndex(), 4);
        EXPECT_TRUE(rig.driver().isVisible(*add->onvifView));
        EXPECT_EQ(add->tfOnvAddr->text(), kRecorder);
        EXPECT_EQ(add->tfOnvPort->text(), std::to_string(cam->port));
        rig.shot("onvif-form-from-search");
    }
    recorder->stop();
}

// Each search on its own: a network whose phone side has a multicast route and no broadcast route
// lists the ONVIF camera and says the recorders' search could not be sent; one with the broadcast
// route and no multicast route lists the recorder and says the cameras' search could not be sent.
// (One lab a test: the program's threads stay in the namespace they were made in.)
struct OneWayCase {
    LanRoutes routes;
    bool cameraListed;  // else the recorder
    const char* note;
};

void searchOneWay(const OneWayCase& c) {
    if (!testsupport::onvifCamAvailable()) GTEST_SKIP() << "Node.js or the ONVIF camera's packages are missing";
    auto lab = LanLab::make(c.routes);
    if (!lab) GTEST_SKIP() << "no rights for network namespaces, or the ip tool is missing";
    testsupport::PeerLauncher peers;
    std::unique_ptr<devsim::Device> recorder;
    ASSERT_TRUE(LanLab::in(lab->recorder2(), [&] {
        devsim::Settings s;
        s.channels = 4;
        s.main_width = 320, s.main_height = 240, s.sub_width = 160, s.sub_height = 128;
        s.bind_address = kRecorder2;
        s.lan_search = true;
        s.lan_bind_address = "0.0.0.0";
        s.lan_port = 6060;
        recorder = std::make_unique<devsim::Device>(s);
        recorder->start();
    }));
    ASSERT_GT(recorder->port(), 0) << recorder->error();
    InNamespace phone(lab->phone());
    ASSERT_TRUE(phone.ok());
    auto* cam = testsupport::startOnvifCam(peers, {"--host", kRecorder, "--multicast", "--name", "Garden"}, lab->recorder());
    ASSERT_TRUE(cam) << peers.error();
    {
        JourneyRig rig("lan-search-one-way");
        rt::UserDefaults::standard().setString(AppSettings::kLanBroadcastAddress, kBroadcast);
        rt::UserDefaults::standard().synchronize();
        ASSERT_TRUE(rig.start()) << rig.error();
        ASSERT_TRUE(rig.waitForRefresh());
        ASSERT_EQ(threadsOutside(*lab), std::vector<std::string>{}) << "threads outside the lab";

        ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
        auto add = journey::addDeviceScreen(rig);
        rig.tapSegment(*add->segmentConnect(), 4);
        ASSERT_TRUE(rig.tapTextAndSettle("btnSearch"));
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 5));
        auto* search = dynamic_cast<BroadcastViewController*>(rig.topScreen().get());
        ASSERT_TRUE(search);

        const std::string camRow = std::string("onvif ") + kRecorder + ":" + std::to_string(cam->port);
        const std::string recRow = std::string("lan ") + kRecorder2 + ":" + std::to_string(recorder->port());
        ASSERT_TRUE(rig.waitForText(c.cameraListed ? camRow : recRow, 10)) << "the search that could go out was answered";
        ASSERT_TRUE(rig.waitFor([&] { return !search->notSentNote().empty(); }, 10));
        EXPECT_EQ(search->notSentNote(), JourneyRig::text(c.note));
        EXPECT_TRUE(rig.find(JourneyRig::text(c.note))) << "on the screen";
        rig.pause(2.5);  // past the probe's wait
        EXPECT_EQ(rig.find(c.cameraListed ? recRow : camRow), nullptr) << "nothing came of the search not sent";
        EXPECT_EQ(search->devices().size(), 1u);
        rig.shot(c.cameraListed ? "no-broadcast" : "no-multicast");
    }
    recorder->stop();
}

TEST(LanSearchJourney, WithoutABroadcastRouteTheCameraIsListedAndTheRecordersSearchIsSaidNotSent) {
    searchOneWay({{false, true}, true, "lanSearch_recordersNotSent"});
}

TEST(LanSearchJourney, WithoutAMulticastRouteTheRecorderIsListedAndTheCamerasSearchIsSaidNotSent) {
    searchOneWay({{true, false}, false, "lanSearch_camerasNotSent"});
}

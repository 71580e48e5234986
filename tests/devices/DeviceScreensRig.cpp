/*
 * Helpers of the device-screen rig on top of HomeRig: building the shell's tab bar around the Home
 * tab, finding controllers on the home's navigation stack, and driving taps and waits through the
 * TestDriver. They also read or close the alerts and notices on screen. startP2PRecorder starts a
 * simulated recorder, one shared rendezvous server made on first need, and a P2P device registered
 * with that server. It then points m_settings at the server, so it has to run before homeFacade()
 * first builds the facade from those settings.
 */
#include "DeviceScreensRig.h"

#include "app/shell/MyTabBarController.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Toast.h"
#include "platform/ui/kit/NavigationBar.h"
#include "platform/ui/kit/NavigationController.h"
#include "sdk/device/facade/qxkry.h"
#include "support/LoopbackP2P.h"
#include "support/P2PLab.h"

using namespace ui;
using namespace std::chrono_literals;

// Alerts close first. The base teardown then waits out running passes and releases the facade, and
// only after that are the P2P devices and their rendezvous server stopped.
void DeviceScreensRig::TearDown() {
    dismissAlerts();
    HomeRig::TearDown();
    for (auto& p : m_p2pDevices) p->stop();
    if (m_rendezvous) m_rendezvous->stop();
}

// The Home controller gets the refresh service and screen directory the test hands out; a plain
// second controller gives the tab bar its two items, each with a localized title and default and
// selected images.
std::shared_ptr<HomeViewController> DeviceScreensRig::showHome(TestDriver& driver) {
    auto home = ui::make<HomeViewController>(homeRefresh(), homeDirectory());
    auto nav = ui::make<MyNavController>(home);
    nav->setBarBackground("navi_bg.png");
    nav->tabBarItem().title = rt::localizedString("tab_home");
    nav->tabBarItem().image = Image::named("home_home_default");
    nav->tabBarItem().selectedImage = Image::named("home_home_selected");
    auto more = ui::make<ViewController>();
    more->tabBarItem().title = rt::localizedString("tab_more");
    more->tabBarItem().image = Image::named("home_more_default");
    more->tabBarItem().selectedImage = Image::named("home_more_selected");
    auto tabs = ui::make<MyTabBarController>();
    tabs->setViewControllers({nav, more});
    ViewController::setRootViewController(driver.window(), tabs);
    return home;
}

// True once the page has finished at least `passes` refresh passes and no refresh is running,
// polled by the driver for up to `seconds`.
bool DeviceScreensRig::passesDone(TestDriver& driver, DevListView& page, int passes, double seconds) {
    return driver.waitFor([&] { return page.finishedPasses() >= passes && page.isRefreshIdle(); }, seconds);
}

ViewController* DeviceScreensRig::top(HomeViewController& home) {
    auto* nav = home.navigationController();
    return nav ? nav->topViewController() : nullptr;
}

std::shared_ptr<AddDeviceViewController> DeviceScreensRig::openAdd(TestDriver& driver, HomeViewController& home) {
    // A tap on a scroll view that is still moving (the tree after a refresh) only stops it.
    driver.advance(0.6);
    driver.tap(*home.devListView()->btnAddDev());
    std::shared_ptr<AddDeviceViewController> add;
    // Polls up to five seconds for the add screen to be on top; `add` stays null if it never gets
    // there, and settle lets the push finish before the caller uses it.
    driver.waitFor([&] { return (add = topAs<AddDeviceViewController>(home)) != nullptr; }, 5);
    driver.settle();
    return add;
}

void DeviceScreensRig::tapSave(TestDriver& driver) {
    View* save = driver.findView("save");
    // A missing save view fails the test and returns before any tap.
    ASSERT_TRUE(save);
    driver.tap(*save);
}

std::string DeviceScreensRig::alertMessage() {
    auto alerts = AlertView::visibleAlerts();
    return alerts.empty() ? "" : alerts.back()->message();
}

void DeviceScreensRig::dismissAlerts() {
    // Each visible alert is dismissed through button index 0, so no alert is left on screen for
    // the next test.
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
}

bool DeviceScreensRig::waitAlert(TestDriver& driver, const std::string& key, double seconds) {
    // The key is localized once; on each poll any visible alert counts, not only the newest, when
    // its message matches exactly.
    const std::string text = rt::localizedString(key);
    return driver.waitFor([&] {
        for (auto& a : AlertView::visibleAlerts())
            if (a->message() == text) return true;
        return false;
    }, seconds);
}

bool DeviceScreensRig::waitNotice(TestDriver& driver, const std::string& key, double seconds) {
    const std::string text = rt::localizedString(key);
    return driver.waitFor([&] {
        // Only the notice shown at the moment of each poll is compared with the localized text.
        auto notice = Toast::currentNotice();
        return notice && notice->text() == text;
    }, seconds);
}

void DeviceScreensRig::startP2PRecorder(const std::string& uid, const std::string& user, const std::string& password,
                                        int channels) {
    // The same small-picture recorder as startRecorder, but it confirms registrations and knows
    // only the given user and password.
    devsim::Settings s;
    s.channels = channels;
    s.main_width = 64, s.main_height = 48;
    s.sub_width = 64, s.sub_height = 48;
    s.loop_frames = 25;
    s.gop = 10;
    s.lan_search = false;
    s.confirms_registrations = true;
    s.users = {{user, password}};
    auto dev = std::make_unique<devsim::Device>(s);
    ASSERT_TRUE(dev->start()) << dev->error();
    // One rendezvous server serves every P2P recorder of a test; later calls reuse it.
    if (!m_rendezvous) {
        m_rendezvous = std::make_unique<rdv::RendezvousServer>(testlab::labServerOptions());
        ASSERT_TRUE(m_rendezvous->start());
    }
    devsim::P2PDeviceSettings ds;
    ds.uid = uid;
    ds.version = 36;
    // The P2P device is given the port of the recorder just started.
    ds.device_port = dev->port();
    auto p2p = testlab::startLabDevice(ds, *m_rendezvous);
    ASSERT_TRUE(p2p);
    // Both are kept so teardown stops them: the recorders through HomeRig, the P2P devices in this
    // rig's TearDown.
    m_recorders.push_back(std::move(dev));
    m_p2pDevices.push_back(std::move(p2p));

    // The server's port(0) becomes the facade's rendezvous endpoint, lab peer timings are applied
    // on top of useRendezvous's settings, and the main answer timeout is raised from the rig's
    // 1500 ms to 3000 ms.
    useRendezvous(m_rendezvous->port(0));
    testlab::applyLabPeerTimings(m_settings.p2p);
    m_settings.device.main.answerTimeout = 3000ms;
}

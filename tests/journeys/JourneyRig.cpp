/*
 * Drives the program end to end inside a test: it points the program's home at a private folder,
 * starts simulated recorders, silent listeners, a cloud service and event peers, and writes their
 * addresses into the user defaults the program reads. start() wires and launches the app context
 * on a test driver's window, while stop(), restart() and the destructor take it down and flush the
 * defaults each time. The user-facing helpers turn views and texts into taps, typing, SDL mouse
 * events and screenshots, and most of them settle the driver's run loop afterwards so the next
 * query sees the result. Peers are addressed by the index returned when they are added, and
 * m_answeredNotice keeps one notice from being reported twice.
 */
#include "JourneyRig.h"

#include "kry/BuildPaths.h"
#include "base/SavedNotice.h"
#include "app/shell/StageViewController.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "cloud/AmazonClientManager.h"
#include "cloud/WebAccountViewController.h"
#include "cloud/WebRESTData.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "platform/ui/kit/NavigationController.h"
#include "playback/medialib/MediaLibViewController.h"
#include "playback/medialib/RecordViewController.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/StringTable.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/PushService.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/TabBarController.h"
#include "platform/ui/kit/Toast.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TreeView.h"
#include "platform/ui/Display.h"

#include <SDL2/SDL.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace journey {

namespace {

constexpr const char* kEventKeyId = "AKIDJOURNEY000000001";
constexpr const char* kEventSecret = "journey/Secret0123456789abcdefghijklmn";

// Lists the files in one folder whose extension matches exactly, including the dot (".mp4", not
// "mp4"). A missing or unreadable folder stops the loop through the error code and yields an empty
// list rather than throwing. The list is sorted so callers see the same order on every run.
std::vector<std::string> filesIn(const std::string& folder, const std::string& extension) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == extension) out.push_back(it->path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A database template in Documents, as the program copies it at its first start.
void installTemplate(const std::string& name) {
    const fs::path target = fs::path(rt::Paths::documents()) / name;
    // An existing file is kept, so a list that earlier steps or an earlier start already changed
    // is not overwritten by a fresh template.
    if (fs::exists(target)) return;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name, target);
}

} // namespace

// The home is moved to the rig's own folder before its layout is created, so the program's folders
// land there and not in the real user's home.
JourneyRig::JourneyRig(std::string journeyName, const ui::Screen& screen)
    : m_name(std::move(journeyName)), m_screen(screen) {
    rt::Paths::setHome(m_home.path());
    rt::Paths::ensureHomeLayout();
    ui::registerKitClasses();
}

// The program is stopped before its peers are, and the defaults are flushed while the rig's home
// is still set. Only after that is the home cleared.
JourneyRig::~JourneyRig() {
    stop();
    for (auto& r : m_recorders) r->stop();
    for (int fd : m_silentSockets) ::close(fd);
    if (m_cloud) m_cloud->stop();
    m_events.reset();
    rt::UserDefaults::standard().synchronize();
    rt::Paths::setHome("");
}

std::string JourneyRig::documents() const { return rt::Paths::documents(); }

// ---- Peers ----

size_t JourneyRig::addRecorder(const std::string& name, int channels,
                               const std::function<void(devsim::Settings&)>& adjust, bool listed) {
    // Small main and sub streams with LAN search off are the defaults; adjust runs after them and
    // can override any of them.
    devsim::Settings s;
    s.channels = channels;
    s.main_width = 320;
    s.main_height = 240;
    s.sub_width = 160;
    s.sub_height = 128;
    s.lan_search = false;
    s.gop = 10; // a key frame every 0.4 s: a recording starts soon after Rec
    if (adjust) adjust(s);
    auto dev = std::make_unique<devsim::Device>(s);
    // A recorder that fails to start is still stored and its index returned, so indexes handed out
    // later stay in step with m_recorders. It is never written into the device list.
    if (!dev->start()) {
        ADD_FAILURE() << "the simulated recorder " << name << " did not start";
        m_recorders.push_back(std::move(dev));
        return m_recorders.size() - 1;
    }
    if (listed) listDevice(name, dev->port(), channels);
    m_recorders.push_back(std::move(dev));
    return m_recorders.size() - 1;
}

// Picks a random port from 20000 to 32000 and tries up to 200 of them. A throwaway device is
// started on each candidate to see whether the port is free. The settings finally used are stored
// in m_restartable under the recorder's index, so startRecorderAgain() can bring the recorder back
// on the same port.
size_t JourneyRig::addRestartableRecorder(const std::string& name, int channels,
                                          const std::function<void(devsim::Settings&)>& adjust) {
    // Static, so repeated calls within one test process keep drawing new ports instead of
    // repeating one sequence.
    static std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32000);
    devsim::Settings kept;
    size_t index = 0;
    bool started = false;
    for (int attempt = 0; attempt < 200 && !started; ++attempt) {
        const auto port = uint16_t(below(rng));
        // adjust runs first and the port is forced afterwards, so a caller's adjust cannot move
        // the recorder off the probed port. kept is captured by reference and filled when
        // addRecorder() applies this function.
        auto tweak = [&](devsim::Settings& s) {
            if (adjust) adjust(s);
            s.port = port;
            kept = s;
        };
        // A port someone else holds: try another one, unlisted.
        devsim::Device probe([&] {
            devsim::Settings s;
            s.port = port;
            s.lan_search = false;
            return s;
        }());
        // The probe is stopped at once so the real recorder can take the same port.
        if (!probe.start()) continue;
        probe.stop();
        index = addRecorder(name, channels, tweak);
        started = true;
    }
    if (!started) ADD_FAILURE() << "no free port for the recorder " << name;
    m_restartable[index] = kept;
    return index;
}

void JourneyRig::stopRecorder(size_t index) { m_recorders.at(index)->stop(); }

// Works only for recorders added through addRestartableRecorder(); any other index gives false.
// The old device is stopped and replaced by a new one built from the stored settings, and the
// result is whether that new device started.
bool JourneyRig::startRecorderAgain(size_t index) {
    auto it = m_restartable.find(index);
    if (it == m_restartable.end()) return false;
    m_recorders.at(index)->stop();
    m_recorders.at(index) = std::make_unique<devsim::Device>(it->second);
    return m_recorders.at(index)->start();
}

// Opens a loopback TCP listener that never accepts or answers, and lists it as a four-channel
// device under the given name. The zeroed address leaves the port at 0, so the system picks a free
// port, which getsockname() then reads back. Returns 0 when any step fails. The socket stays open
// until the rig is destroyed.
uint16_t JourneyRig::addSilentDevice(const std::string& name) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "no listening socket for " << name;
        if (fd >= 0) ::close(fd);
        return 0;
    }
    m_silentSockets.push_back(fd);
    const uint16_t port = ntohs(a.sin_port);
    listDevice(name, port, 4);
    return port;
}

// Finds the silent socket bound to the given port and waits up to the limit for a connection
// attempt. It returns false for a port the rig does not hold, or on timeout. Connections are never
// accepted, so once one has arrived, later calls see it at once.
bool JourneyRig::waitForSilentDeviceContact(uint16_t port, std::chrono::milliseconds limit) {
    for (int fd : m_silentSockets) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ntohs(a.sin_port) != port) continue;
        // A listening socket reads as ready once a connection waits in its backlog.
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) or a poll error (-1) both count as no contact.
        return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }
    return false;
}

void JourneyRig::listDevice(const std::string& name, uint16_t port, int channels) {
    // The local list as a user leaves it after adding the recorder by its address.
    installTemplate("Kavo1.2.sqlite");
    // Port and channel count are stored as text, for example port 43210 becomes "43210".
    DeviceInfo d;
    d.setIsP2P("0");
    d.setDevname(name);
    d.setIpaddr("127.0.0.1");
    d.setUserName("admin");
    d.setPasswd("123456");
    d.setNPort(std::to_string(port));
    d.setNChnNum(std::to_string(channels));
    EXPECT_TRUE(DeviceInfoSqlite::addItem(d)) << name;
}

// Starts the simulated cloud on first use only, then writes its base address into the defaults and
// flushes them, so the program's REST layer is directed at it. Later calls return the same
// service.
cloudsim::Service& JourneyRig::cloud() {
    if (!m_cloud) {
        m_cloud = std::make_unique<cloudsim::Service>();
        EXPECT_TRUE(m_cloud->start()) << "the simulated cloud service did not start";
        rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, m_cloud->baseAddress());
        rt::UserDefaults::standard().synchronize();
    }
    return *m_cloud;
}

// Each serial becomes a "--demo" argument pair, so two serials give four arguments. If the peers'
// constructor throws, its message is kept in m_error, nothing is written to the defaults, and the
// result is false.
bool JourneyRig::startEventPeers(const std::vector<std::string>& serials) {
    std::vector<std::string> args;
    for (const auto& serial : serials) {
        args.push_back("--demo");
        args.push_back(serial);
    }
    try {
        m_events = std::make_unique<awstest::AwsTestPeers>(kEventKeyId, kEventSecret,
                                                           std::vector<std::string>{"alarm-pictures"}, args);
    } catch (const std::exception& e) {
        m_error = e.what();
        return false;
    }
    // Credentials and both endpoints go into the defaults only after the peers exist, because the
    // endpoints come from the running peers.
    auto& d = rt::UserDefaults::standard();
    d.setString(AmazonClientManager::kAccessKeyIdKey, kEventKeyId);
    d.setString(AmazonClientManager::kSecretAccessKeyKey, kEventSecret);
    d.setString(AmazonClientManager::kTableEndpointKey, m_events->tableEndpoint());
    d.setString(AmazonClientManager::kStorageEndpointKey, m_events->storageEndpoint());
    d.synchronize();
    return true;
}

// ---- The program ----

void JourneyRig::writeSettings() {
    // Every key is written only when absent, so values a journey set before start() win over
    // these.
    auto& d = rt::UserDefaults::standard();
    if (m_skipChooser) {
        if (!d.hasKey("is_default")) d.setString("is_default", "false");
        if (!d.hasKey("webaccloggedout")) d.setString("webaccloggedout", "0");
    }
    // No rendezvous server is reachable unless a journey starts one.
    if (!d.hasKey("rendezvousHost")) d.setString("rendezvousHost", "127.0.0.1");
    if (!d.hasKey("rendezvousPort")) d.setInteger("rendezvousPort", 9);
    d.synchronize();
}

// Does nothing and succeeds when the program is already running. The test driver and its window
// survive stop() and are reused by the next start(); only restart() drops them. Failures leave a
// reason in m_error.
bool JourneyRig::start(const AppDelegate::LaunchOptions& launch) {
    if (m_context) return true;
    writeSettings();
    if (!m_driver) m_driver = std::make_unique<ui::TestDriver>(m_screen);
    app::AppContext::Options o;
    o.window = m_driver->sharedWindow();
    o.exitProcess = [](int) {}; // a journey ends the program itself
    if (m_platformServices) o.services = app::platformServices();
    o.reachability = m_reachability;
    // wire() reports its own failure reason through m_error.
    m_context = app::AppContext::wire(std::move(o), &m_error);
    if (!m_context) return false;
    // A size from resizeDesktop() given before the start is applied here.
    if (m_desktopSize) {
        // As main() shows the program: the stage beside the phone's screen, then the window's size.
        m_context->showDesktopIn(m_driver->display());
        if (!m_driver->display().setPixelSize(*m_desktopSize)) {
            m_error = "the desktop window could not take its size";
            return false;
        }
    }
    if (!m_context->launch(launch)) {
        m_error = "start-up failed";
        return false;
    }
    // Settles the run loop so the first screen has appeared when start() returns.
    m_driver->runUntilIdle();
    return true;
}

// Safe to call when nothing runs. Dropping the context ends the program's objects before the push
// registration is withdrawn and the defaults are flushed.
void JourneyRig::stop() {
    if (!m_context) return;
    m_context.reset();
    // The process would end here; the push socket of this home goes with it.
    if (m_platformServices) svc::PushService::shared().unregisterForRemoteNotifications();
    rt::UserDefaults::standard().synchronize();
}

// Clearing the home and setting it again makes the defaults load afresh from disk. Dropping the
// driver gives the new start a new window, as a new process would have.
bool JourneyRig::restart(const AppDelegate::LaunchOptions& launch) {
    stop();
    // A new process reads its defaults again from the home (its cloud account is a new one).
    rt::Paths::setHome("");
    rt::Paths::setHome(m_home.path());
    m_driver.reset();
    return start(launch);
}

// ---- A desktop window ----

void JourneyRig::resizeDesktop(ui::Size pixels) {
    // The size is kept even without a driver, so a later start() opens the window at this size.
    m_desktopSize = pixels;
    if (!m_driver) return;
    m_driver->display().setPixelSize(pixels);
    // What moves between the stage and the phone's navigation moves at the next turn.
    m_driver->runUntilIdle();
}

// Empty when the program is not running or has no desktop.
std::shared_ptr<StageViewController> JourneyRig::stage() {
    return m_context && m_context->desktop() ? m_context->desktop()->stage() : nullptr;
}

// Maps a point in a view's own coordinates to screen pixels. The main display is tried first, then
// each wall window's display, and the first one showing the view's window is used. The point is
// converted to window coordinates, scaled and offset by the pane, so a window point (10, 20) in a
// pane at (100, 50) with scale 2 gives (120, 90). Empty when the view is in no window or nowhere
// shown.
std::optional<ui::Point> JourneyRig::pixelsOf(const ui::View& view, ui::Point at) {
    ui::Window* w = view.window();
    if (!w || !m_driver) return std::nullopt;
    std::vector<ui::Display*> displays{&m_driver->display()};
    if (m_context)
        for (int id : m_context->desktop()->windows())
            if (auto* d = m_context->wallDisplay(id)) displays.push_back(d);
    for (ui::Display* d : displays) {
        const auto f = d->paneFrame(*w);
        if (!f || !f->shown) continue;
        const ui::Point p = view.convertToWindow(at);
        return ui::Point(f->pixels.x() + p.x * f->scale, f->pixels.y() + p.y * f->scale);
    }
    return std::nullopt;
}

// Uses the bounds' centre; bounds at (0, 0) sized 80 by 30 give the point (40, 15).
std::optional<ui::Point> JourneyRig::centreInPixels(const ui::View& view) {
    return pixelsOf(view, ui::Point(view.bounds().x() + view.bounds().width() / 2,
                                    view.bounds().y() + view.bounds().height() / 2));
}

namespace {

// Builds a left-button SDL event with its position rounded to whole pixels. clicks is the count
// SDL reports for this press, so the second press of a double click carries 2.
SDL_Event mouseButton(Uint32 type, ui::Point at, int clicks) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = int(std::lround(at.x));
    e.button.y = int(std::lround(at.y));
    e.button.clicks = Uint8(clicks);
    return e;
}

} // namespace

// Each click is a press and a release 0.05 s apart, with 0.1 s before the next press, so two
// clicks take 0.05 + 0.1 + 0.05 + 0.05 = 0.25 s of driver time. A count of 0 sends nothing but
// still settles. Without a display given, the main one is used.
void JourneyRig::clickPixels(ui::Point at, int clicks, ui::Display* display) {
    ui::Display& d = display ? *display : m_driver->display();
    for (int i = 1; i <= clicks; ++i) {
        d.handleEvent(mouseButton(SDL_MOUSEBUTTONDOWN, at, i));
        m_driver->advance(0.05);
        d.handleEvent(mouseButton(SDL_MOUSEBUTTONUP, at, i));
        m_driver->advance(i < clicks ? 0.1 : 0.05);
    }
    m_driver->settle();
}

// The click goes to the last wall display that holds the view's window, or to the main display
// when none does. False when the view has no pixel position.
bool JourneyRig::click(const ui::View& view, int clicks) {
    const auto at = centreInPixels(view);
    if (!at) return false;
    ui::Display* on = nullptr;
    if (m_context)
        for (int id : m_context->desktop()->windows())
            if (auto* d = m_context->wallDisplay(id); d && d->paneFrame(*view.window())) on = d;
    clickPixels(*at, clicks, on);
    return true;
}

// Presses at the start, then sends one motion event per frame at evenly spaced points, and
// releases at the end. From x = 0 to x = 100 in 4 steps the pointer passes 25, 50, 75 and 100.
// With 0 steps the loop never runs, so only the press and the release are sent.
void JourneyRig::dragPixels(ui::Point from, ui::Point to, int steps, ui::Display* display) {
    ui::Display& d = display ? *display : m_driver->display();
    d.handleEvent(mouseButton(SDL_MOUSEBUTTONDOWN, from, 1));
    for (int i = 1; i <= steps; ++i) {
        m_driver->advance(ui::TestDriver::kFrame);
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.state = SDL_BUTTON_LMASK;
        e.motion.x = int(std::lround(from.x + (to.x - from.x) * i / steps));
        e.motion.y = int(std::lround(from.y + (to.y - from.y) * i / steps));
        d.handleEvent(e);
    }
    m_driver->advance(ui::TestDriver::kFrame);
    d.handleEvent(mouseButton(SDL_MOUSEBUTTONUP, to, 1));
    m_driver->settle();
}

// Empty when no driver exists.
std::string JourneyRig::title() const { return m_driver ? m_driver->display().title() : std::string(); }

// Returns the PNG's path, or an empty string when the screenshot could not be written. The name is
// used as given, so the same name overwrites an earlier shot.
std::string JourneyRig::desktopShot(const std::string& name, ui::Display* display) {
    m_driver->runUntilIdle(1);
    const std::string path = ui::TestDriver::screenshotDir("desktop") + "/" + name + ".png";
    ui::Display& d = display ? *display : m_driver->display();
    return d.screenshot(path) ? path : std::string();
}

// ---- What a user does ----

std::string JourneyRig::text(const std::string& key) {
    // A key without a text would show as itself: a journey never expects that.
    if (!rt::StringTable::main().contains(key)) ADD_FAILURE() << "no text for the key " << key;
    // A missing key only records a failure; the test carries on with whatever text the lookup
    // returns.
    return rt::localizedString(key);
}

// Several views can match; only the first visible one counts, so a hidden match never blocks a
// visible one.
ui::View* JourneyRig::find(const std::string& textOrName) {
    for (ui::View* v : m_driver->findViews(textOrName))
        if (m_driver->isVisible(*v)) return v;
    return nullptr;
}

bool JourneyRig::waitFor(const std::function<bool()>& cond, double seconds) {
    return m_driver->waitFor(cond, seconds);
}

bool JourneyRig::waitForText(const std::string& text, double seconds) {
    return waitFor([&] { return find(text) != nullptr; }, seconds);
}

bool JourneyRig::tapText(const std::string& text) {
    ui::View* v = find(text);
    if (!v) return false;
    m_driver->tap(*v);
    return true;
}

void JourneyRig::tap(ui::View& view) { m_driver->tap(view); }

// Index 0 to 3 stands for home, playback, event and more; any other index is ignored. The tab item
// is found by its localized title among the tab bar's descendants and tapped like a user would. If
// no such item is found, the tab is selected directly.
void JourneyRig::tab(int index) {
    static const char* keys[] = {"tab_home", "tab_playback", "tab_event", "tab_more"};
    if (index < 0 || index > 3) return;
    auto tabs = m_context->appDelegate().mainTabBarController();
    ui::View* item = nullptr;
    if (tabs) {
        for (ui::View* v : m_driver->findViews(text(keys[index])))
            if (v->isDescendantOf(&tabs->tabBar())) item = v;
    }
    if (item) m_driver->tap(*item);
    else if (tabs) tabs->setSelectedIndex(index);
    m_driver->runUntilIdle();
}

// With several alerts shown, the last one is taken as the one on top.
std::optional<std::string> JourneyRig::alertMessage() {
    auto alerts = ui::AlertView::visibleAlerts();
    if (alerts.empty()) return std::nullopt;
    return alerts.back()->message();
}

std::optional<std::string> JourneyRig::noticeMessage() {
    auto notice = ui::Toast::currentNotice();
    if (!notice) return std::nullopt;
    return notice->text();
}

// Builds the text the program shows after saving a file, from the folder that notice names for
// that file under the user's home.
std::string JourneyRig::savedIn(const std::string& key, const std::string& file) {
    return rt::StringTable::main().format(key, {base::folderForNotice(file, rt::Paths::userHome())});
}

// Waits for an alert or for a notice other than the last one answered. An alert wins and is
// dismissed with the default button. A notice is remembered so the next call does not report it
// again. Empty on timeout.
std::optional<std::string> JourneyRig::answer(double seconds) {
    std::shared_ptr<ui::Toast> notice;
    auto fresh = [&] {
        notice = ui::Toast::currentNotice();
        return notice && notice != m_answeredNotice.lock();
    };
    if (!waitFor([&] { return alertMessage().has_value() || fresh(); }, seconds)) return std::nullopt;
    if (auto alert = alertMessage()) {
        dismissAlert();
        return alert;
    }
    // Only the weak pointer is stored, so a notice that has gone away no longer blocks a new one.
    m_answeredNotice = notice;
    return notice->text();
}

// Dismisses only the topmost alert and settles, so its handler has run when this returns.
bool JourneyRig::dismissAlert(int button) {
    auto alerts = ui::AlertView::visibleAlerts();
    if (alerts.empty()) return false;
    alerts.back()->dismissWithClickedButtonIndex(button, false);
    m_driver->runUntilIdle();
    return true;
}

// Numbers shots by step, so the third shot of a journey named "login" is "03-" plus the step name,
// saved under journeys/login.
std::string JourneyRig::shot(const std::string& step) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d-", ++m_step);
    return m_driver->saveScreenshot("journeys/" + m_name, prefix + step);
}

// ---- Home ----

std::shared_ptr<HomeViewController> JourneyRig::homeScreen() {
    // Empty before start() or when the home controller is not a HomeViewController.
    if (!m_context) return nullptr;
    return std::dynamic_pointer_cast<HomeViewController>(m_context->appDelegate().homeViewController());
}

DevListView* JourneyRig::deviceTree() {
    auto home = homeScreen();
    return home ? home->devListView().get() : nullptr;
}

// Succeeds once the device tree has finished at least the given number of refresh passes and no
// refresh is still running.
bool JourneyRig::waitForRefresh(int passes, double seconds) {
    return waitFor(
        [&] {
            auto* tree = deviceTree();
            return tree && tree->finishedPasses() >= passes && tree->isRefreshIdle();
        },
        seconds);
}

// Channel 0 stands for the device's own row. If that row is collapsed it is tapped first to expand
// it, then each listed channel row is tapped in order. Fails at the first row not found or without
// a cell, and taps already made are not undone.
bool JourneyRig::tickChannels(const std::string& deviceName, const std::vector<int>& channels) {
    auto* page = deviceTree();
    if (!page) return false;
    auto& tree = *page->treeView();
    // Searches only visible rows, which is why the device must be expanded before its channels are
    // looked up. Every item is assumed to be a DevListView node.
    auto rowOf = [&](int chn) -> ui::TreeItem {
        for (size_t r = 0; r < tree.numberOfVisibleRows(); ++r) {
            auto item = tree.itemForRow(int(r));
            auto n = std::static_pointer_cast<DevListView::Node>(item);
            if (n->chnNum == chn && n->device->devname() == deviceName) return item;
        }
        return nullptr;
    };
    // Scrolls the row to the middle and settles before asking for its cell, so rows off screen can
    // be tapped as well.
    auto tapRow = [&](const ui::TreeItem& item) {
        if (auto row = tree.rowForItem(item))
            tree.tableView().scrollToRow(ui::IndexPath{0, *row}, ui::ScrollPosition::Middle, false);
        m_driver->runUntilIdle();
        auto cell = tree.cellForItem(item);
        if (!cell) return false;
        m_driver->tap(*cell);
        return true;
    };
    auto device = rowOf(0);
    if (!device) return false;
    if (!tree.isExpanded(device) && !tapRow(device)) return false;
    for (int chn : channels) {
        auto row = rowOf(chn);
        if (!row || !tapRow(row)) return false;
    }
    return true;
}

// ---- Files ----

std::vector<std::string> JourneyRig::recordings() const { return filesIn(documents() + "/Record", ".mp4"); }
// Both lists come from the Documents folder, sorted by path and filtered by exact extension.
std::vector<std::string> JourneyRig::snapshots() const { return filesIn(documents() + "/Photo", ".png"); }

// Counts video packets by reading the container without decoding. Returns -1 when the file will
// not open, its streams cannot be read or it has no video stream. A video stream without packets
// gives 0.
int JourneyRig::videoFramesIn(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return -1;
    int frames = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            frames = 0;
            AVPacket* pkt = av_packet_alloc();
            while (av_read_frame(fmt, pkt) >= 0) {
                // Packets of audio or other streams are read and released without being counted.
                if (pkt->stream_index == video) ++frames;
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
        }
    }
    avformat_close_input(&fmt);
    return frames;
}

// ---- The platform's services ----

bool JourneyRig::deliverPush(const nlohmann::json& payload) {
    // Delivers the payload as JSON text through the push service's socket. On failure the
    // service's reply goes into m_error.
    std::string reply;
    if (svc::PushService::deliver(svc::PushService::socketPath(), payload.dump(), &reply)) return true;
    m_error = "push not delivered: " + reply;
    return false;
}

bool JourneyRig::tapTextAndSettle(const std::string& text) {
    if (!tapText(text)) return false;
    m_driver->runUntilIdle();
    return true;
}

void JourneyRig::tapAndSettle(ui::View& view) {
    m_driver->tap(view);
    m_driver->runUntilIdle();
}

// Waits in wall-clock time while the driver keeps running. The limit is 5 s longer than the pause
// so the wait ends by the clock and not by the timeout.
void JourneyRig::pause(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    waitFor([&] { return std::chrono::steady_clock::now() >= until; }, seconds + 5);
}

// Goes More, media, video and waits for the recordings list to show the file by its base name, for
// example "a.mp4" for "/x/Record/a.mp4". A path without '/' gives npos, and npos + 1 wraps to 0,
// so the whole string is used. Empty if any screen on the way is missing or the file is never
// listed.
std::shared_ptr<RecordViewController> JourneyRig::openRecordings(const std::string& file) {
    tab(3);
    if (!tapTextAndSettle(text("tab_media"))) return nullptr;
    auto* nav = m_context->appDelegate().moreViewController()->navigationController();
    if (!nav || !nav->topViewController()) return nullptr;
    auto library = std::dynamic_pointer_cast<MediaLibViewController>(nav->topViewController()->shared_from_this());
    if (!library || !tapTextAndSettle(text("video"))) return nullptr;
    auto list = library->recordViewController();
    if (!list) return nullptr;
    const std::string name = file.substr(file.find_last_of('/') + 1);
    const bool listed = waitFor([&] {
        for (auto& r : list->recordArray())
            if (r.find(name) != std::string::npos) return true;
        return false;
    });
    return listed ? list : nullptr;
}

// ---- Cloud account and lists ----

namespace {

// Empty unless the top screen of the More tab's navigation is the web account screen.
std::shared_ptr<WebAccountViewController> accountScreen(app::AppContext& app) {
    auto nav = app.appDelegate().moreViewController()->navigationController();
    if (!nav || !nav->topViewController()) return nullptr;
    return std::dynamic_pointer_cast<WebAccountViewController>(nav->topViewController()->shared_from_this());
}

} // namespace

// Settles before the tap as well as after it, so the tap lands where the field has come to rest.
void JourneyRig::typeInto(ui::View& field, const std::string& text) {
    m_driver->runUntilIdle(); // the field has faded in or moved to its place
    m_driver->tap(field);
    m_driver->typeText(text);
    m_driver->runUntilIdle();
}

// Opens the account form from More, types both fields and submits. Returns the alert or notice
// text that answers the login, or empty if the form was not shown or the submit button was
// missing.
std::optional<std::string> JourneyRig::logInFromAccount(const std::string& user, const std::string& password) {
    tab(3);
    if (!tapTextAndSettle(text("webacc"))) return std::nullopt;
    auto account = accountScreen(*m_context);
    if (!account || !account->webLoginView() || !m_driver->isVisible(*account->webLoginView())) return std::nullopt;
    auto& form = *account->webLoginView();
    typeInto(*form.tfUsername(), user);
    typeInto(*form.tfPassword(), password);
    // A notice already on screen is not the login's.
    m_answeredNotice = ui::Toast::currentNotice();
    if (!tapText(text("webacc_submit"))) return std::nullopt;
    // A screenshot is taken only when an answer arrived within 20 s. The answer itself is then
    // collected without waiting again.
    if (waitFor([&] {
            auto notice = ui::Toast::currentNotice();
            return alertMessage().has_value() || (notice && notice != m_answeredNotice.lock());
        }, 20))
        shot("login-answer");
    std::optional<std::string> message = answer(0);
    // The account panel replaces the form after a login; a refused one leaves the form.
    waitFor([&] { return !m_driver->isVisible(form) || !ui::AlertView::visibleAlerts().empty(); }, 5);
    // Returns to More in both cases, so the next helper starts from the same screen.
    tapTextAndSettle(text("back"));
    return message;
}

// Taps logout, confirms the program's question with button 1, and reports whether the login form
// came back within 20 s. False at once if the account panel is not shown or the question never
// appears.
bool JourneyRig::logOutFromAccount() {
    tab(3);
    if (!tapTextAndSettle(text("webacc"))) return false;
    auto account = accountScreen(*m_context);
    if (!account || !account->webAccView() || !m_driver->isVisible(*account->webAccView())) return false;
    if (!tapText(text("webacc_logout"))) return false;
    if (!waitFor([&] { return alertMessage() == text("webacc_alertMsg13"); }, 5)) return false;
    dismissAlert(1);
    const bool formBack = waitFor(
        [&] { return account->webLoginView() && m_driver->isVisible(*account->webLoginView()); }, 20);
    shot("logged-out");
    tapTextAndSettle(text("back"));
    return formBack;
}

// Collects the names of the visible device rows, in list order, from the rows with channel 0.
// Empty when the home tree is not there.
std::vector<std::string> JourneyRig::deviceNames() {
    std::vector<std::string> names;
    auto* page = deviceTree();
    if (!page || !page->treeView()) return names;
    auto& tree = *page->treeView();
    for (size_t r = 0; r < tree.numberOfVisibleRows(); ++r) {
        auto n = std::static_pointer_cast<DevListView::Node>(tree.itemForRow(int(r)));
        if (n && n->chnNum == 0 && n->device) names.push_back(n->device->devname());
    }
    return names;
}

// Stores a device described in full, using the same template as the simpler overload above.
void JourneyRig::listDevice(const DeviceInfo& device) {
    installTemplate("Kavo1.2.sqlite");
    EXPECT_TRUE(DeviceInfoSqlite::addItem(device)) << device.devname();
}

// ---- Lists and choices ----

bool JourneyRig::tapRow(ui::TableView& table, const std::string& label) {
    // Looks through every section and row and taps the first cell whose accessibility label equals
    // the label. Each row is scrolled to the middle and settled before its cell is read, so rows
    // that start off screen are checked too.
    for (int section = 0; section < table.numberOfSections(); ++section)
        for (int row = 0; row < table.numberOfRows(section); ++row) {
            const ui::IndexPath ip{section, row};
            table.scrollToRow(ip, ui::ScrollPosition::Middle, false);
            m_driver->runUntilIdle();
            auto cell = table.cellForRow(ip);
            if (!cell || cell->accessibilityLabel() != label) continue;
            m_driver->tap(*cell);
            m_driver->runUntilIdle();
            return true;
        }
    return false;
}

// Taps the middle of one segment, taking all segments as equally wide. With bounds 300 wide and 3
// segments, index 1 is tapped at x = 150. The max() keeps a control with no segments from dividing
// by zero.
void JourneyRig::tapSegment(ui::SegmentedControl& control, int index) {
    const ui::Rect b = control.bounds();
    const double w = b.size.width / std::max(1, control.numberOfSegments());
    m_driver->tapAt(control.convertToWindow(ui::Point{w * (index + 0.5), b.size.height / 2}));
    m_driver->runUntilIdle();
}

// Starts at the selected tab, looks inside a navigation controller at its top screen, then follows
// each presented screen in the same way. Empty before start() or when no tab controller exists.
std::shared_ptr<ui::ViewController> JourneyRig::topScreen() {
    auto tabs = m_context ? m_context->appDelegate().mainTabBarController() : nullptr;
    ui::ViewController* top = tabs ? tabs->selectedViewController() : nullptr;
    if (auto* nav = dynamic_cast<ui::NavigationController*>(top)) top = nav->topViewController();
    while (top && top->presentedViewController()) {
        top = top->presentedViewController();
        if (auto* nav = dynamic_cast<ui::NavigationController*>(top)) top = nav->topViewController();
    }
    return top ? top->shared_from_this() : nullptr;
}

} // namespace journey

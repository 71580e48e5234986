// Journeys through the program as main() assembles it: a temporary home, the real peers on
// loopback (simulated recorders, the cloud service, the event-table and picture peers), a headless
// window, and the composition root that main() calls (app::AppContext::wire). A journey walks
// what a user does - taps, typing, tabs - and checks what the user would check; each step can save
// its screenshot under <build>/screenshots/journeys/<journey>/.
//
//   JourneyRig rig("live");
//   rig.addRecorder("Recorder", 4);
//   ASSERT_TRUE(rig.start()) << rig.error();
//   rig.tapText(rig.text("tab_home"));
//   rig.shot("home");
#pragma once

#include "app/shell/AppContext.h"
#include "platform/aws/AwsTestPeers.h"
#include "platform/ui/TestDriver.h"
#include "support/TempHome.h"
#include "tools/cloudsim/Service.h"
#include "tools/devsim/Device.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class SegmentedControl;
class Toast;
class TableView;
class ViewController;
} // namespace ui

class HomeViewController;
class StageViewController;
class RecordViewController;
class DevListView;
class DeviceInfo;

namespace journey {

class JourneyRig {
public:
    explicit JourneyRig(std::string journeyName, const ui::Screen& screen = ui::Screen::tallScreen());
    ~JourneyRig();
    JourneyRig(const JourneyRig&) = delete;
    JourneyRig& operator=(const JourneyRig&) = delete;

    // ---- Peers (before start(), or between restarts) ----
    // A simulated recorder on loopback, listed in the local device list under `name`; answers its
    // index. `adjust` may change its settings (recordings, sizes) before it starts.
    size_t addRecorder(const std::string& name, int channels,
                       const std::function<void(devsim::Settings&)>& adjust = {}, bool listed = true);
    devsim::Device& recorder(size_t index) { return *m_recorders.at(index); }
    // A recorder that can go away and come back on the same port (a reboot): its port is taken
    // below the range the system hands to outgoing connections, so that none of the app's own can
    // hold it while the recorder is away.
    size_t addRestartableRecorder(const std::string& name, int channels,
                                  const std::function<void(devsim::Settings&)>& adjust = {});
    // Stops the recorder (every connection to it closes), or starts it again as it was.
    void stopRecorder(size_t index);
    bool startRecorderAgain(size_t index);
    // A recorder that takes connections and never answers (logins to it wait for their time
    // limit), listed under `name`; answers its port.
    uint16_t addSilentDevice(const std::string& name);
    // True once something has connected to the silent recorder on `port` (a login to it is under
    // way), false when nothing did within `limit`.
    bool waitForSilentDeviceContact(uint16_t port, std::chrono::milliseconds limit);
    // The simulated cloud service, started on first use; the app's cloud address points at it.
    cloudsim::Service& cloud();
    // The event-table and picture peers seeded with the demo events of `serial`; the app's event
    // settings point at them. False (with error()) when node or the peers are missing.
    bool startEventPeers(const std::string& serial) { return startEventPeers(std::vector<std::string>{serial}); }
    // The same with demo events of each of `serials`.
    bool startEventPeers(const std::vector<std::string>& serials);
    // The first-run chooser is shown as at a first launch (the default skips it, as a returning
    // user sees the program).
    void showChooser() { m_skipChooser = false; }

    // ---- A desktop window ----
    // The program shows a desktop window of `pixels` (off screen): the phone screens in a side
    // panel beside a stage, as main() shows it; call before start().
    void useDesktop(ui::Size pixels) { m_desktopSize = pixels; }
    bool onDesktop() const { return m_desktopSize.has_value(); }
    // The window takes another size (the user resized it).
    void resizeDesktop(ui::Size pixels);
    // The main window's stage, and where a view of any pane is in the window's pixels.
    std::shared_ptr<StageViewController> stage();
    std::optional<ui::Point> pixelsOf(const ui::View& view, ui::Point at);
    std::optional<ui::Point> centreInPixels(const ui::View& view);
    // The mouse as a user moves it over the window (pixels): a click or double click, a drag with
    // the button held (moving through `via` first).
    void clickPixels(ui::Point at, int clicks = 1, ui::Display* display = nullptr);
    bool click(const ui::View& view, int clicks = 1);
    void dragPixels(ui::Point from, ui::Point to, int steps = 12, ui::Display* display = nullptr);
    // The window's title.
    std::string title() const;
    // Saves the whole window as <build>/screenshots/desktop/<name>.png.
    std::string desktopShot(const std::string& name, ui::Display* display = nullptr);

    // ---- The program ----
    // Wires the program on this home and runs its start-up. False, with error(), when the
    // composition root refused.
    bool start(const AppDelegate::LaunchOptions& launch = {});
    // Ends the program as a test can (the shell torn down, the facade released) and starts it
    // again on the same home.
    bool restart(const AppDelegate::LaunchOptions& launch = {});
    void stop();
    app::AppContext& app() { return *m_context; }
    bool running() const { return bool(m_context); }
    ui::TestDriver& driver() { return *m_driver; }
    const std::string& error() const { return m_error; }
    std::string home() const { return m_home.path(); }
    std::string documents() const;

    // ---- What a user does ----
    static std::string text(const std::string& key);
    // The first visible view with that text, label or accessibility name; null when none.
    ui::View* find(const std::string& textOrName);
    // Waits (real time, the main loop running) until `cond` holds.
    bool waitFor(const std::function<bool()>& cond, double seconds = 20);
    // Waits until a visible view shows that text.
    bool waitForText(const std::string& text, double seconds = 20);
    // Taps the first visible view with that text; false when there is none.
    bool tapText(const std::string& text);
    void tap(ui::View& view);
    // Selects a tab of the shell (0 Home, 1 PlayBack, 2 Event, 3 More).
    void tab(int index);
    // The message of the alert on top, or nothing; taps its button `button` (0 the first).
    std::optional<std::string> alertMessage();
    bool dismissAlert(int button = 0);
    // The text of the notice on screen (a message that fades by itself, ui::Toast::notice), or
    // nothing.
    std::optional<std::string> noticeMessage();
    // What the notice after saving `file` says (`key`: "photoSavedIn", "videoSavedIn", "cutSavedIn").
    static std::string savedIn(const std::string& key, const std::string& file);
    // What the program answered the user's last step: the message of an alert (then closed with
    // its first button) or of a notice that no earlier call returned; nothing when neither came
    // within `seconds`.
    std::optional<std::string> answer(double seconds = 20);
    // Saves the window as <build>/screenshots/journeys/<journey>/<NN>-<step>-<size>.png.
    std::string shot(const std::string& step);

    // ---- Home ----
    std::shared_ptr<HomeViewController> homeScreen();
    DevListView* deviceTree();
    // Waits until the home tab's refresh passes have ended (at least `passes` of them).
    bool waitForRefresh(int passes = 1, double seconds = 30);
    // Expands the device row of `name` (a tap on its row) and ticks its channels `channels`.
    bool tickChannels(const std::string& deviceName, const std::vector<int>& channels);

    // ---- Files ----
    std::vector<std::string> recordings() const; // Documents/Record/*.mp4
    std::vector<std::string> snapshots() const;  // Documents/Photo/*.png
    // Video frames that libavformat reads from a file (-1 when it can't open it).
    static int videoFramesIn(const std::string& path);

    // ---- The platform's services ----
    // The program's push and sharing services (app::platformServices()), passed to the
    // composition root as main() passes them; call before start(). The push socket closes again
    // when the program stops.
    void usePlatformServices() { m_platformServices = true; }
    // What the program is told of the network (AppContext::Options::reachability) from the next
    // start on; the machine's unless set.
    void useReachability(rt::Reachability network) { m_reachability = std::move(network); }
    // Delivers a push payload to the running program's push socket as the push service would;
    // false, with the reason in error(), when the program did not accept it.
    bool deliverPush(const nlohmann::json& payload);

    // Taps the first visible view with that text, then lets the screen settle (a transition it
    // started has ended), as a user waits before the next tap; false when there is none.
    bool tapTextAndSettle(const std::string& text);
    // A tap, then the animations it started run to their end (a screen sliding in, an alert).
    void tapAndSettle(ui::View& view);
    // Lets real time pass while the main loop runs.
    void pause(double seconds);
    // More > Media library > Recordings, once `file` (a path) is listed there; null when the list
    // could not be opened or the file never showed.
    std::shared_ptr<RecordViewController> openRecordings(const std::string& file);

    // ---- Cloud account and lists ----
    // More > Account: the login form filled in and submitted. Answers the login's answer (a
    // refusal's alert, then dismissed, or the notice of a login), or nothing when none came; the
    // More tab is left at its list.
    std::optional<std::string> logInFromAccount(const std::string& user, const std::string& password);
    // More > Account > Log out, confirmed; true once the login form is back. The More tab is left
    // at its list.
    bool logOutFromAccount();
    // Types into a text field as a user does: a tap on it, then the keys.
    void typeInto(ui::View& field, const std::string& text);
    // The device names the home tab's tree shows, in order.
    std::vector<std::string> deviceNames();
    // Lists a device in the local device list (a P2P device by its serial number).
    void listDevice(const DeviceInfo& device);

    // ---- Lists and choices ----
    // Scrolls the table to the row whose cell carries that accessibility label and taps it; false
    // when no row has it.
    bool tapRow(ui::TableView& table, const std::string& label);
    // Taps segment `index` of a segmented control where it is drawn.
    void tapSegment(ui::SegmentedControl& control, int index);
    // The screen on top of the selected tab's navigation (or presented over it).
    std::shared_ptr<ui::ViewController> topScreen();

private:
    void writeSettings();
    void listDevice(const std::string& name, uint16_t port, int channels);

    std::string m_name;
    ui::Screen m_screen;
    int m_step = 0;
    testsupport::TempHome m_home{"kry-journey"};
    std::vector<std::unique_ptr<devsim::Device>> m_recorders;
    std::map<size_t, devsim::Settings> m_restartable;
    std::vector<int> m_silentSockets;
    std::unique_ptr<cloudsim::Service> m_cloud;
    std::unique_ptr<awstest::AwsTestPeers> m_events;
    std::unique_ptr<ui::TestDriver> m_driver;
    std::unique_ptr<app::AppContext> m_context;
    bool m_skipChooser = true;
    std::string m_error;
    bool m_platformServices = false;
    rt::Reachability m_reachability;
    std::weak_ptr<ui::Toast> m_answeredNotice;
    std::optional<ui::Size> m_desktopSize;
};

} // namespace journey

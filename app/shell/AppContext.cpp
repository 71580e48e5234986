/*
 * Builds the running program. AppContext::wire registers the settings, creates the qxkry facade
 * and its event adapter, and makes the device services. It then fills the live-view services and
 * the screen directory with maker closures, checks that every required hook is set, and finally
 * makes the application delegate. The desktop shell places stage windows beside the phone screen:
 * showIn and showDesktopIn attach it to a display, and openWallWindow adds wall windows keyed by
 * id in m_wallDisplays and m_stageWindows. tearDown undoes this in reverse order, and
 * platformServices routes push notifications and the sharing service to the delegate.
 */
#include "app/shell/AppContext.h"

#include "app/settings/HelpViewController.h"
#include "app/settings/SettingViewController.h"
#include "base/AppSettings.h"
#include "base/BackgroundExit.h"
#include "base/DeviceCatalogue.h"
#include "base/ScreenDirectory.h"
#include "cloud/Account.h"
#include "cloud/DefaultView.h"
#include "cloud/EventCenterViewController.h"
#include "cloud/EventShare.h"
#include "cloud/PushSettingViewController.h"
#include "cloud/WebAccountViewController.h"
#include "devices/DeviceRefresh.h"
#include "devices/CameraSettingViewController.h"
#include "devices/DeviceSettingViewController.h"
#include "devices/HomePages.h"
#include "devices/HomeViewController.h"
#include "liveview/AddChannelViewController.h"
#include "liveview/LiveServices.h"
#include "liveview/PlaySound.h"
#include "liveview/GridView.h"
#include "liveview/RealPlayerViewController.h"
#include "liveview/WallFrames.h"
#include "liveview/RemoteView.h"
#include "liveview/ZeroChannelView.h"
#include "platform/audio/AQRecorder.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OpenALPlayer.h"
#include "platform/runtime/ConcurrentQueue.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Keychain.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/PhotoAlbum.h"
#include "platform/services/PushService.h"
#include "platform/services/ShareSheet.h"
#include "platform/ui/Application.h"
#include "platform/ui/Display.h"
#include "platform/services/SharingService.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"
#include "playback/BackLineViewController.h"
#include "playback/PlayBackViewController.h"
#include "playback/TTTimeLineView.h"
#include "playback/medialib/MediaLibViewController.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <chrono>
#include <cstdio>

namespace app {

namespace {

// The players' sound output on OpenAL.
class OpenALOutput : public live::AudioOutput {
public:
    bool initOpenAL(int format, int sampleRate) override { return m_player.initOpenAL(format, sampleRate); }
    void openAudioFromQueue(const uint8_t* data, size_t length) override { m_player.openAudioFromQueue(data, length); }
    void cleanUpOpenAL() override { m_player.cleanUpOpenAL(); }

private:
    // Each output owns its own player, and makeAudioOutput creates a new output on every call.
    audio::OpenALPlayer m_player;
};

// How long a test's context lets the work still in flight finish before it releases the facade.
constexpr auto kTearDownWait = std::chrono::seconds(30);

// The platform's album, audio session and application object and the program's list of work for
// its end: one each per process (the signals that end it are the process's).
base::Facilities programFacilities() {
    // The four pointers point to process-wide singletons, so every call hands out the same
    // objects.
    return {&svc::PhotoAlbum::shared(), &BackgroundExit::shared(), &audio::AudioSession::shared(),
            &ui::Application::shared()};
}

void wireLiveView(live::Services& live, qxkry* facade, const std::shared_ptr<base::FacadeEvents>& events,
                  const std::shared_ptr<base::DeviceSessions>& sessions) {
    // The grid's classes are registered before any player can create a grid.
    live::GridView::registerClasses();
    // The services are reset first, so any field not set below keeps its default instead of a
    // value from an earlier wiring; missingHooks catches the required ones.
    live = {};
    live.sdk = facade;
    live.facilities = programFacilities();
    // The thumbnail writer uses the same background-exit object the facilities just provided.
    live.thumbnailWriter = base::ThumbnailWriter::make(live.facilities.backgroundExit);
    live.events = events;
    live.sessions = sessions;
    live.makeAudioOutput = [] { return std::make_unique<OpenALOutput>(); };
    live.makeAlarmSound = []() -> std::unique_ptr<live::AlarmSound> {
        return PlaySound::initForPlayingSoundEffectWith("alarm.wav");
    };
    live.makeRecorder = [](audio::AQRecorder::Status* status) { return audio::AQRecorder::create(status); };
    // missingHooks checks that a maker exists for every wall kind.
    live.playerMakers = RealPlayerViewController::builtInPlayerMakers();
}

// The makers hold the directory weakly (the directory holds them) and the live services as they
// are when a screen is made.
void wireDirectory(const std::shared_ptr<ScreenDirectory>& directoryPtr, const std::shared_ptr<live::Services>& live,
                   qxkry* facade, const std::shared_ptr<base::FacadeEvents>& events,
                   const std::shared_ptr<base::DeviceSessions>& sessions, const std::shared_ptr<DeviceRefresh>& refresh,
                   const std::shared_ptr<cloud::Account>& account, const std::weak_ptr<DesktopShell>& desktop,
                   const rt::Reachability& network) {
    // The timeline's layout classes are registered before any playback screen is built.
    TTTimeLineView::registerLayoutClasses();
    std::weak_ptr<const ScreenDirectory> weakDirectory = directoryPtr;
    auto& directory = *directoryPtr;
    // The directory is assigned through the shared pointer, so every holder of m_directory sees
    // the new makers; it starts empty so a maker left unset stays null and is reported by
    // missingHooks.
    directory = {};
    directory.home = [refresh, weakDirectory, network]() -> ui::ViewController::Ptr {
        // The home screen may receive a null directory if the directory has already gone.
        auto screen = ui::make<HomeViewController>(refresh, weakDirectory.lock(), network);
        installHomePages(screen);
        return screen;
    };
    // The record search; a row of it opens the timeline playback, whose new-search button makes
    // another record search with the same maker.
    directory.playBack = [facade, events, sessions, weakDirectory, desktop,
                          account](const std::string& layout) -> ui::ViewController::Ptr {
        // Without an account the search gets a null catalogue.
        auto search = ui::make<PlayBackViewController>(facade, events, account ? account->catalogue() : nullptr);
        // The new-search maker looks the directory up at call time, so it always uses the playBack
        // maker that is current then, or yields null once the directory is gone.
        BackLineViewController::openFromSearch(
            search, facade, events,
            [layout, weakDirectory]() -> ui::ViewController::Ptr {
                auto d = weakDirectory.lock();
                return d && d->playBack ? d->playBack(layout) : nullptr;
            },
            sessions, programFacilities());
        // With a stage beside the phone screens, a recording plays there: the search stays.
        std::weak_ptr<PlayBackViewController> weakSearch = search;
        // The handler installed by openFromSearch is kept here, so it must be read after that
        // call. It is called whenever the stage cannot take the recording: no shell, no desktop,
        // an empty list, or openPlayback refusing.
        auto onPhone = search->on_openFile;
        search->on_openFile = [onPhone, weakSearch, facade, events, sessions, desktop](
                                  const std::vector<DevCart>& carts, const std::vector<DirInfo>& files, int index) {
            auto shell = desktop.lock();
            auto s = weakSearch.lock();
            if (shell && s && shell->desktop() && !carts.empty() && !files.empty()) {
                auto screen = ui::make<BackLineViewController>(facade, events, carts, files, index, s->isOnline(),
                                                               sessions, programFacilities());
                // The shell took the recording, so nothing is pushed on the phone.
                if (shell->openPlayback(screen, carts.front())) return;
            }
            if (onPhone) onPhone(carts, files, index);
        };
        return search;
    };
    // The platform's share sheet, for the event centre and the details it opens.
    EventShare::Presenter share = [](ui::View& over, EventShareContent c, EventShare::Completion done) {
        svc::ShareSheet::show(over, {c.text, c.defaultContent, c.image, c.title, c.url, c.description, c.mediaType},
                              [done](svc::ShareState state, const std::string&) {
                                  // The share state reaches the completion as an int, and only if
                                  // a completion was given.
                                  if (done) done(int(state));
                              });
    };
    directory.eventCenter = [account, share]() -> ui::ViewController::Ptr {
        auto centre = ui::make<EventCenterViewController>(account, share);
        // The centre's settings button pushes the push settings onto the centre's own navigation
        // controller, and does nothing when there is none.
        centre->on_setting = [account](EventCenterViewController& screen) {
            auto settings = ui::make<PushSettingViewController>(account);
            settings->setHidesBottomBarWhenPushed(true);
            if (auto nav = screen.navigationController()) nav->pushViewController(settings, true);
        };
        return centre;
    };
    directory.help = [facade]() -> ui::ViewController::Ptr {
        // The address is read from the facade each time the help screen loads its view, so it
        // reflects the current connection.
        return ui::make<HelpViewController>([facade] { return facade->getP2PServerIPAddr(); });
    };
    directory.settings = [facade, account]() -> ui::ViewController::Ptr {
        // With no account, the settings screen gets a null catalogue and makes its own.
        return ui::make<SettingViewController>(account ? account->catalogue() : nullptr, facade);
    };
    directory.webAccount = [account]() -> ui::ViewController::Ptr {
        return ui::make<WebAccountViewController>(account);
    };
    directory.mediaLibrary = []() -> ui::ViewController::Ptr {
        // The album and application pointers come from the same process-wide singletons.
        const base::Facilities program = programFacilities();
        return ui::make<MediaLibViewController>(program.album, program.application);
    };
    directory.defaultView = [account](std::function<void()> onFinished) -> std::shared_ptr<ui::View> {
        return DefaultView::load(account, std::move(onFinished));
    };
    // Home's switch for a logged-out user: the chooser opened at its login form, with a close
    // button instead of the way back to the choice.
    directory.cloudLoginPanel = [account](std::function<void()> onFinished) -> std::shared_ptr<ui::View> {
        auto panel = DefaultView::load(account, std::move(onFinished));
        // A failed load yields null, which this maker passes on.
        if (!panel) return nullptr;
        panel->btnCloudViewAction();
        if (panel->btnBack()) panel->btnBack()->setHidden(true);
        if (panel->btnClose()) panel->btnClose()->setHidden(false);
        return panel;
    };
    directory.deviceSettings = [facade, events](const DeviceInfo& device, bool) -> ui::ViewController::Ptr {
        // The device's descriptor decides the screen: cameras that describe themselves get the
        // camera screen, and every other device gets the device settings screen. The bool argument
        // is not used.
        if (kry::descriptorOf(device).settingsScreen == kry::SettingsScreen::CameraDescription) {
            // A camera that describes itself: what it says, its streams and its clock.
            auto camera = ui::make<CameraSettingViewController>(facade);
            camera->setDevInfo(device);
            camera->setHidesBottomBarWhenPushed(true);
            return camera;
        }
        auto screen = ui::make<DeviceSettingViewController>(facade, events);
        screen->setDevInfo(device);
        screen->setHidesBottomBarWhenPushed(true);
        return screen;
    };
    // With a stage beside the phone screens, live video plays there and nothing is pushed.
    directory.liveView = [live, weakDirectory, desktop](const ScreenDirectory::CartList& carts,
                                                        bool isOnline) -> ui::ViewController::Ptr {
        // A null return means the stage took the carts.
        if (auto shell = desktop.lock(); shell && shell->openLive(carts, isOnline)) return nullptr;
        return RealPlayerViewController::initWithDeviceCartArray(carts, isOnline, *live, weakDirectory.lock());
    };
    // Drags are accepted only while the shell exists and accepts them; moves are dropped once the
    // shell is gone.
    directory.channelDrag.accepts = [desktop] {
        auto shell = desktop.lock();
        return shell && shell->acceptsDrag();
    };
    directory.channelDrag.moved = [desktop](const DevCart& cart, ScreenDirectory::DragPhase phase, ui::Point at) {
        if (auto shell = desktop.lock()) shell->dragChannel(cart, phase, at);
    };
    directory.addChannel = [account](const ScreenDirectory::CartList& playing,
                                     ScreenDirectory::ReloadPlayView reloadPlayView) -> ui::ViewController::Ptr {
        return AddChannelViewController::make(playing, std::move(reloadPlayView),
                                              account ? account->catalogue() : nullptr);
    };
    directory.application = programFacilities().application;
    directory.zeroChannel = [live](const DeviceInfo& device, bool isCloudList) -> ui::ViewController::Ptr {
        return ZeroViewController::make(device, *live, isCloudList);
    };
    directory.remoteKeypad = [live](const DeviceInfo& device, bool isCloudList) -> ui::ViewController::Ptr {
        return RemoteViewController::make(device, *live, isCloudList);
    };
}

} // namespace

// Returns null only when hooks are missing, putting the reason in *error when error is given; the
// context built so far is torn down when the returned-null path destroys it.
std::unique_ptr<AppContext> AppContext::wire(Options options, std::string* error) {
    auto fail = [error](const std::string& why) -> std::unique_ptr<AppContext> {
        if (error) *error = why;
        return nullptr;
    };
    // 1. Settings first: the facade reads them only when it is made.
    AppSettings::registerDefaults();
    // The passwords, off the main thread (the keyring may take a moment, or ask to be unlocked):
    // the keychain chooses its store and reads its items, then the device lists' passwords and the
    // cloud token of an earlier version move into it.
    auto catalogue = base::DeviceCatalogue::make();
    // The block captures the catalogue's shared pointer, so the catalogue lives until the block
    // ends even if wire fails.
    rt::dispatch_async(rt::globalQueue(), [catalogue] {
        rt::Keychain::standard().prepare();
        catalogue->keepSecretsInKeychain();
    });
    // 2. The facade on those settings (with its runtime), and its event adapter.
    std::unique_ptr<AppContext> context(new AppContext());
    // m_ownFacade owns the facade, while m_facade is the plain pointer handed to everything else;
    // tearDown clears both.
    context->m_ownFacade = std::make_unique<qxkry>(AppSettings::sdkSettings());
    context->m_facade = context->m_ownFacade.get();
    context->m_events = base::FacadeEvents::make(context->m_facade);
    // 3. The services under the screens, then what the screens read.
    context->m_sessions = base::DeviceSessions::make(base::DeviceSessions::Key{}, context->m_facade,
                                                     base::DeviceSessions::Options{}, context->m_events);
    DeviceRefresh::Watch watch;
    watch.refreshInterval = std::chrono::seconds(AppSettings::homeRefreshInterval());
    context->m_catalogue = catalogue;
    context->m_account = cloud::Account::make({}, context->m_catalogue);
    // The refresh needs the sessions, events and account, so those are made first.
    context->m_refresh = DeviceRefresh::make(context->m_sessions, context->m_events, watch, context->m_account);
    wireLiveView(*context->m_live, context->m_facade, context->m_events, context->m_sessions);
    // The catalogue is set only after wireLiveView, because that function resets every field of
    // the services.
    context->m_live->catalogue = context->m_catalogue;
    // The desktop exists before wireDirectory, because several makers capture it weakly;
    // makeDesktop needs m_live and m_directory, which already exist.
    context->m_desktop = context->makeDesktop();
    wireDirectory(context->m_directory, context->m_live, context->m_facade, context->m_events, context->m_sessions,
                  context->m_refresh, context->m_account, context->m_desktop, options.reachability);
    auto missing = context->missingHooks();
    if (!missing.empty()) {
        std::string names;
        // Worked example: missing hooks "a" and "b" produce "a, b".
        for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
        // Torn down before failing, so the facade and services made above are released.
        context->tearDown();
        return fail("start-up needs hooks nobody set: " + names);
    }
    // 4. The application delegate.
    AppDelegate::Options appOptions;
    appOptions.window = std::move(options.window);
    appOptions.services = std::move(options.services);
    appOptions.exitProcess = std::move(options.exitProcess);
    appOptions.directory = context->m_directory;
    appOptions.account = context->m_account;
    appOptions.facade = context->m_facade;
    std::weak_ptr<DesktopShell> desktop = context->m_desktop;
    // The shell restores its windows when the delegate says the shell is ready, and saves them at
    // willEnd; both do nothing once the shell is gone.
    appOptions.shellReady = [desktop] {
        if (auto shell = desktop.lock()) shell->restore();
    };
    appOptions.willEnd = [desktop] {
        if (auto shell = desktop.lock()) shell->save();
    };
    context->m_delegate = std::make_unique<AppDelegate>(std::move(appOptions));
    context->m_window = context->m_delegate->window();
    // The drop handler is built on the delegate, which is why tearDown resets m_drops before
    // m_delegate.
    context->m_drops = std::make_shared<DropHandler>(*context->m_delegate);
    // The window holds the handler weakly; a drop counts as taken only while the handler exists
    // and accepts it.
    context->m_window->on_drop = [weak = std::weak_ptr<DropHandler>(context->m_drops)](const ui::Window::Drop& drop) {
        auto drops = weak.lock();
        return drops && drops->take(drop);
    };
    return context;
}

std::shared_ptr<DesktopShell> AppContext::makeDesktop() {
    DesktopShell::Makers makers;
    // The shared live services are copied into the makers, so the stage makers keep them alive.
    auto live = m_live;
    std::weak_ptr<const ScreenDirectory> directory = m_directory;
    makers.liveOnStage = [live, directory](const ScreenDirectory::CartList& carts, bool isOnline,
                                           RealPlayerViewController::Stage stage, bool held) {
        return RealPlayerViewController::initWithDeviceCartArray(carts, isOnline, *live, directory.lock(), stage, held);
    };
    makers.liveOnPhone = [live, directory](const ScreenDirectory::CartList& carts, bool isOnline, bool held) {
        return RealPlayerViewController::initWithDeviceCartArray(carts, isOnline, *live, directory.lock(), std::nullopt,
                                                                 held);
    };
    // The context outlives its shell; the delegate may already be gone while the context ends.
    makers.pushOnPhone = [this](const ui::ViewController::Ptr& screen) {
        // The phone panel is revealed before the push so the pushed screen is visible; the result
        // is false when there is no delegate or the push fails.
        if (m_desktop) m_desktop->setPanelHidden(false);
        return m_delegate && m_delegate->pushOnSelectedTab(screen);
    };
    makers.liveOnPhoneTop = [this]() -> std::shared_ptr<RealPlayerViewController> {
        return m_delegate ? std::dynamic_pointer_cast<RealPlayerViewController>(m_delegate->topOfSelectedTab()) : nullptr;
    };
    makers.device = [](const std::string& row, bool cloudList) -> std::shared_ptr<DeviceInfo> {
        const auto kind = cloudList ? base::DeviceListKind::Cloud : base::DeviceListKind::Local;
        // A row id of zero or less yields no device.
        const int id = kry::intValue(row);
        if (id <= 0) return nullptr;
        auto device = std::make_shared<DeviceInfo>(base::deviceListStore(kind).getItem(id));
        // The stored item is returned only if its djLsh equals the row text exactly; for example
        // row "12" gets item 12 only when that item's djLsh is "12".
        return device->djLsh() == row ? device : nullptr;
    };
    return DesktopShell::make(std::move(makers));
}

// Collects the names of every required hook that is unset; an empty list means start-up may go on.
std::vector<std::string> AppContext::missingHooks() const {
    std::vector<std::string> missing;
    auto need = [&missing](bool present, const char* name) {
        if (!present) missing.emplace_back(name);
    };
    const auto& d = *m_directory;
    need(bool(d.home), "ScreenDirectory.home");
    need(bool(d.playBack), "ScreenDirectory.playBack");
    need(bool(d.eventCenter), "ScreenDirectory.eventCenter");
    need(bool(d.mediaLibrary), "ScreenDirectory.mediaLibrary");
    need(bool(d.webAccount), "ScreenDirectory.webAccount");
    need(bool(d.help), "ScreenDirectory.help");
    need(bool(d.settings), "ScreenDirectory.settings");
    need(bool(d.defaultView), "ScreenDirectory.defaultView");
    need(bool(d.cloudLoginPanel), "ScreenDirectory.cloudLoginPanel");
    need(bool(d.zeroChannel), "ScreenDirectory.zeroChannel");
    need(bool(d.remoteKeypad), "ScreenDirectory.remoteKeypad");
    need(bool(d.deviceSettings), "ScreenDirectory.deviceSettings");
    need(bool(d.liveView), "ScreenDirectory.liveView");
    need(bool(d.addChannel), "ScreenDirectory.addChannel");
    const auto& live = *m_live;
    need(live.sdk != nullptr, "live::Services.sdk");
    need(bool(live.events), "live::Services.events");
    need(bool(live.sessions), "live::Services.sessions");
    need(bool(live.makeAudioOutput), "live::Services.makeAudioOutput");
    need(bool(live.makeAlarmSound), "live::Services.makeAlarmSound");
    need(bool(live.makeRecorder), "live::Services.makeRecorder");
    // One entry is added per wall kind without a player maker, so the same name may appear more
    // than once.
    for (int kind : live::wall::kKinds)
        need(live.hasPlayerMaker(kind), "live::Services.playerMakers");
    return missing;
}

bool AppContext::launch(const AppDelegate::LaunchOptions& options) {
    // m_delegate is dereferenced without a check, so launch needs a context that wire returned.
    return m_delegate->didFinishLaunchingWithOptions(options);
}

void AppContext::showIn(ui::Display& display, rt::RunLoop& loop) {
    AppDelegate* app = m_delegate.get();
    // Closing the display ends the process with kWindowClosedStatus.
    display.on_quit = [app] { app->endProcess(kWindowClosedStatus); };
    showDesktopIn(display, &loop);
    // The display is attached only after its panes and layout are set.
    display.attach(loop);
}

namespace {

// The layout of a display's panes from the shell's: the phone's screen first, then the stage,
// then the panel's foot.
std::vector<ui::PaneFrame> paneFrames(const PaneLayout& l) {
    // Each pane is shown only when its rect is not empty; the stage also requires desktop mode,
    // and the foot uses the phone's scale.
    return {ui::PaneFrame{l.phone, l.phoneScale, !l.phone.isEmpty()},
            ui::PaneFrame{l.stage, l.stageScale, l.desktop && !l.stage.isEmpty()},
            ui::PaneFrame{l.foot, l.phoneScale, !l.foot.isEmpty()}};
}

// The panel's foot: a window in the stage's colour that takes no input.
class PanelFoot : public ui::RootController {
public:
    PanelFoot() {
        m_view->setBackgroundColor(ui::Color::fromRGB255(0x14, 0x17, 0x1D));
        m_view->setUserInteractionEnabled(false);
    }
    std::shared_ptr<ui::View> rootView() override { return m_view; }

private:
    std::shared_ptr<ui::View> m_view = ui::make<ui::View>();
};

} // namespace

void AppContext::showDesktopIn(ui::Display& display, rt::RunLoop* loop) {
    // Without a shell, the display keeps only what it already had.
    if (!m_desktop) return;
    auto stage = ui::make<ui::Window>(ui::Screen::main());
    stage->setShowsStatusBar(false);
    m_stageWindows[DesktopShell::kMainWindow] = stage;
    DesktopShell::WindowHost host;
    host.stageWindow = stage;
    ui::Display* d = &display;
    host.setTitle = [d](const std::string& title) { d->setTitle(title); };
    host.relayout = [d] { d->layoutPanes(); };
    m_desktop->attachWindow(DesktopShell::kMainWindow, std::move(host));
    display.addPane(stage);
    auto foot = ui::make<ui::Window>(ui::Screen::main());
    foot->setShowsStatusBar(false);
    foot->setRootController(std::make_shared<PanelFoot>());
    // The foot window is kept under key -1 alongside the stage windows, so tearDown's clear
    // releases it too.
    m_stageWindows[-1] = foot;
    display.addPane(foot);
    std::weak_ptr<DesktopShell> weak = m_desktop;
    display.setLayout([weak, d](ui::Size pixels) -> std::vector<ui::PaneFrame> {
        auto shell = weak.lock();
        // Once the shell is gone, only the first pane is fitted to the window.
        if (!shell) return ui::Display::fitFirstPane(pixels, d->window().bounds().size, d->scale());
        return paneFrames(shell->layoutWindow(DesktopShell::kMainWindow, pixels, d->window().bounds().size));
    });
    const bool windowed = display.isWindowed();
    // The main display's quit handler is copied so wall windows end the program the same way.
    auto quit = display.on_quit;
    m_desktop->setOpenWindow([this, windowed, loop, quit](int id) { return openWallWindow(id, windowed, loop, quit); });
}

bool AppContext::openWallWindow(int id, bool windowed, rt::RunLoop* loop, std::function<void()> quit) {
    // The display's first pane is a phone's screen that a wall window never shows.
    auto unused = ui::make<ui::Window>(ui::Screen::main());
    auto stage = ui::make<ui::Window>(ui::Screen::main());
    stage->setShowsStatusBar(false);
    const std::string place = "wall" + std::to_string(id);
    // A remembered placement is checked before the display is created, since creating it may store
    // one.
    const bool remembered = rt::UserDefaults::standard().hasKey("windowPlace." + place);
    std::unique_ptr<ui::Display> display =
        windowed ? ui::Display::windowed(unused, 1.0, ui::kDefaultTitle, place) : ui::Display::headless(unused, 1);
    // When no display can be made, nothing is registered and the caller gets false.
    if (!display) return false;
    display->setMinimumSize(ui::Size(kMinStageWidth, 320));
    // The default size is applied only for a new placement or a headless display, so a remembered
    // window keeps its size.
    if (!remembered || !windowed) display->setPixelSize(kWallWindowSize);
    ui::Display* d = display.get();
    m_stageWindows[id] = stage;
    DesktopShell::WindowHost host;
    host.stageWindow = stage;
    host.setTitle = [d](const std::string& title) { d->setTitle(title); };
    host.relayout = [d] { d->layoutPanes(); };
    // Closed with its wall: the window goes at the next turn (not from inside the wall's close).
    host.close = [this, id] {
        rt::dispatch_async(rt::mainQueue(), [this, id] {
            if (m_desktop) m_desktop->windowClosed(id);
            m_wallDisplays.erase(id);
            m_stageWindows.erase(id);
        });
    };
    m_desktop->attachWindow(id, std::move(host));
    display->addPane(stage);
    std::weak_ptr<DesktopShell> weak = m_desktop;
    display->setLayout([weak, id](ui::Size pixels) -> std::vector<ui::PaneFrame> {
        auto shell = weak.lock();
        if (!shell) return {};
        const PaneLayout l = shell->layoutWindow(id, pixels, ui::Screen::main().size());
        // The first pane gets an empty, hidden rect; the stage pane is always shown.
        return {ui::PaneFrame{{}, 1, false}, ui::PaneFrame{l.stage, l.stageScale, true}};
    });
    // The user closed it while other windows stay: its wall stops and it is not reopened.
    display->on_close = [this, id] {
        // Runs the same deferred cleanup as host.close, so the shell and both maps forget this id.
        rt::dispatch_async(rt::mainQueue(), [this, id] {
            if (m_desktop) m_desktop->windowClosed(id);
            m_wallDisplays.erase(id);
            m_stageWindows.erase(id);
        });
    };
    display->on_quit = quit;
    if (loop) display->attach(*loop);
    // The display is stored under its id last, after all its handlers are set.
    m_wallDisplays[id] = std::move(display);
    return true;
}

ui::Display* AppContext::wallDisplay(int id) const {
    // Returns null for an id with no open wall window.
    auto it = m_wallDisplays.find(id);
    return it == m_wallDisplays.end() ? nullptr : it->second.get();
}

// This is also reached on the failure path of wire, where the returned context is destroyed.
AppContext::~AppContext() { tearDown(); }

void AppContext::tearDown() {
    // The stages' walls stop first, then the shell leaves the window, so that no screen is left
    // to start work or listen.
    if (m_desktop) m_desktop->closeAll();
    // The wall windows go (their stages' screens went with closeAll).
    m_wallDisplays.clear();
    m_stageWindows.clear();
    if (m_window) {
        m_window->on_drop = nullptr;
        // The root controller and all subviews are removed before the delegate goes, so nothing in
        // the window still points at the delegate's screens.
        ui::ViewController::setRootViewController(*m_window, nullptr);
        // A copy: each removal changes the window's own list.
        const auto children = m_window->subviews();
        for (const auto& v : children) v->removeFromSuperview();
    }
    // The drop handler goes before the delegate it was built on.
    m_drops.reset();
    m_delegate.reset();
    auto& loop = rt::RunLoop::main();
    // The main loop is drained only on the main thread, the only thread that may run it.
    if (rt::RunLoop::isMainThread()) {
        loop.runUntilIdle();
        // Work in flight (logins, downloads, searches) may still call the facade or post to main.
        loop.runUntil([] { return rt::globalPool().busyCount() == 0 && rt::globalPool().queuedCount() == 0; },
                      kTearDownWait);
        loop.runUntilIdle();
    }
    // The walls of other windows stop with the program.
    m_desktop.reset();
    *m_directory = {};
    *m_live = {};
    // Everything that uses the facade is released before the facade itself.
    m_refresh.reset();
    m_account.reset();
    m_catalogue.reset();
    m_sessions.reset();
    m_events.reset();
    if (m_ownFacade) {
        // The facade's own release runs first. If the pool is still busy, unique_ptr::release
        // gives up ownership so the reset below destroys nothing.
        m_ownFacade->release();
        // A block still running on a global queue may hold the facade: it keeps answering, as a
        // released one, until the process ends.
        const bool quiet = rt::globalPool().busyCount() == 0 && rt::globalPool().queuedCount() == 0;
        if (!quiet) {
            qxkry::logDiagnostic("tear-down: work still running in the device SDK; the released facade is left to the process end");
            (void)m_ownFacade.release();
        }
        m_ownFacade.reset();
    }
    // m_facade is cleared last, once nothing built from it remains.
    m_facade = nullptr;
}

AppServices platformServices() {
    AppServices services;
    // The callbacks look up the app delegate when each event arrives, and do nothing when there is
    // none.
    services.registerForRemoteNotifications = [] {
        svc::PushService::Callbacks callbacks;
        callbacks.didRegister = [](const std::vector<uint8_t>& token) {
            if (auto* app = AppDelegate::shareAppDelegate()) app->didRegisterForRemoteNotificationsWithDeviceToken(token);
        };
        callbacks.didReceiveRemoteNotification = [](const nlohmann::json& payload) {
            if (auto* app = AppDelegate::shareAppDelegate()) app->didReceiveRemoteNotification(payload);
        };
        svc::PushService::shared().setCallbacks(std::move(callbacks));
        svc::PushService::shared().registerForRemoteNotifications();
    };
    // The sharing service keeps its keys as settings of its own.
    services.connectSharing = [](const std::string&, const std::vector<SharingCredentials>&) {
        // The name and credentials are ignored; registerApp uses the sharing service's own
        // settings.
        svc::SharingService::shared().registerApp();
    };
    services.handleOpenURL = [](const std::string& url, const std::string& sourceApplication, const nlohmann::json&) {
        auto& sharing = svc::SharingService::shared();
        // Registers on demand in case a URL arrives before connectSharing has run.
        if (!sharing.isRegistered()) sharing.registerApp();
        return sharing.handleOpenURL(url, sourceApplication);
    };
    return services;
}

} // namespace app

/*
 * Builds the timeline playback screen and connects it to the record search in both directions.
 * viewDidLoad makes the timeline player view, gives it a way to find the overlay's host and to ask
 * for a new search, and sets it up with the screen's cart, files and starting index; the pass
 * itself starts on first appearance. pushPlayBackViewController swaps this screen on the
 * navigation stack for a fresh search screen. openFromSearch installs the callback on a search
 * screen that pushes a new timeline screen for the tapped row.
 */
#include "playback/BackLineViewController.h"

#include "platform/runtime/StringTable.h"
#include "playback/PlayBackViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"

BackLineViewController::BackLineViewController(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events,
                                               std::vector<DevCart> carts, std::vector<DirInfo> files, int fileIndex,
                                               bool cloudList, std::shared_ptr<base::DeviceSessions> sessions,
                                               base::Facilities facilities)
    : FilePlaybackScreen(sdk, std::move(events), std::move(carts), std::move(files), cloudList, std::move(sessions),
                         facilities),
      m_fileIndex(fileIndex) {}

void BackLineViewController::viewDidLoad() {
    loadTitleAndBackButton();
    // The view's closures hold only this weak reference; the screen owns the view, so a strong
    // capture would keep both alive forever.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    view()->setBackgroundColor(ui::Color::white());
    m_backLinePlayerView = ui::make<BackLinePlayerView>();
    m_backLinePlayerView->overlayHost = [weak]() -> ui::View* {
        auto s = weak.lock();
        // Once the screen is gone the host is null.
        if (!s) return nullptr;
        // The navigation controller's view is preferred, so the overlay also covers the navigation
        // bar.
        if (auto* nav = s->navigationController()) return nav->view().get();
        return s->view().get();
    };
    // The view's own "new search" button.
    m_backLinePlayerView->on_newSearch = [weak] {
        // The cast holds because the weak reference was taken from this BackLineViewController.
        if (auto s = std::static_pointer_cast<BackLineViewController>(weak.lock())) s->pushPlayBackViewController();
    };
    setPlayer(m_backLinePlayerView);
    // Only set-up happens here; FilePlaybackScreen::viewWillAppear starts the pass the first time
    // the screen shows.
    m_backLinePlayerView->initBackPlayerView(m_qxkry, m_facadeEvents, m_devCart, m_isCloudList, m_fileInfoArray,
                                             m_fileIndex, m_sessions, m_facilities);
}

void BackLineViewController::pushPlayBackViewController() {
    // While a local recording runs, the alert is shown and nothing changes.
    if (refusedWhileRecording()) return;
    // On a stage the search is beside the playback already: a new search is the playback's end.
    if (onStage()) {
        // back() on a stage skips the pop and reports through on_closed instead.
        back();
        return;
    }
    if (!makeSearchScreen) return;
    auto search = makeSearchScreen();
    auto* nav = navigationController();
    // With no maker, no navigation controller or no screen made, the playback simply goes on.
    if (!nav || !search) return;
    // This playback ends here: the new search takes its place on the stack, so that nothing can
    // come back to a screen whose playback was stopped.
    if (m_backLinePlayerView) m_backLinePlayerView->exitDeleteDevice();
    // The stack is rebuilt without this screen, e.g. [list, search, timeline] becomes [list,
    // search, new search].
    std::vector<ui::ViewController::Ptr> stack;
    for (const auto& vc : nav->viewControllers())
        if (vc.get() != this) stack.push_back(vc);
    stack.push_back(search);
    // The idle timer is let go as back() does, because this path does not pass through back().
    if (auto* application = m_facilities.application) application->setIdleTimerDisabled(false);
    nav->setViewControllers(std::move(stack), true);
}

void BackLineViewController::openFromSearch(const std::shared_ptr<PlayBackViewController>& search, qxkry* sdk,
                                            std::shared_ptr<base::FacadeEvents> events,
                                            std::function<ui::ViewController::Ptr()> makeSearch,
                                            std::shared_ptr<base::DeviceSessions> sessions,
                                            base::Facilities facilities) {
    // The callback lives in the search screen, so a strong capture of it would keep the search
    // alive through itself.
    std::weak_ptr<PlayBackViewController> weak = search;
    search->on_openFile = [weak, sdk, events, makeSearch, sessions, facilities](const std::vector<DevCart>& carts,
                                                                    const std::vector<DirInfo>& files, int index) {
        auto s = weak.lock();
        // The new screen needs a front cart and a file to play, so empty lists open nothing.
        if (!s || carts.empty() || files.empty()) return;
        auto* nav = s->navigationController();
        if (!nav) return;
        // The search's online flag becomes the new screen's cloudList.
        auto screen =
            ui::make<BackLineViewController>(sdk, events, carts, files, index, s->isOnline(), sessions, facilities);
        // The same maker is passed on, so the new screen's own new-search button works too.
        screen->makeSearchScreen = makeSearch;
        nav->pushViewController(screen, true);
    };
}

#include "devices/HomePages.h"

#include "devices/FavoritesView.h"
#include "devices/HistoryView.h"
#include "devices/HomeViewController.h"
#include "platform/ui/Make.h"

namespace {

// The two pages, made the first time each shows (chosen, or scrolled into view) rather than with
// the home screen: a start shows the device list, and most never show these.
struct Pages {
    std::weak_ptr<HomeViewController> home;
    std::weak_ptr<HistoryView> history;
    std::weak_ptr<FavoritesView> favorites;
    bool historyMade = false;
    bool favoritesMade = false;

    // Makes `page` (1 or 2) and loads it, unless it was made before; true when made now.
    bool make(int page) {
        auto h = home.lock();
        if (!h || (page == 1 ? historyMade : favoritesMade)) return false;
        h->view(); // the pager exists once the view is loaded
        const ui::Rect frame{0, 0, 320, HomeViewController::pageHeight()};
        std::weak_ptr<HomeViewController> weakHome = h;
        auto play = [weakHome](const ChannelSelection::Carts& carts) {
            if (auto s = weakHome.lock()) s->realPlayer_deviceCartArray(carts);
        };
        if (page == 1) {
            auto view = ui::make<HistoryView>(frame, h->catalogue());
            view->on_play = play;
            h->setPage(1, view);
            history = view;
            historyMade = true;
            view->initHistoryView(true);
        } else {
            auto view = ui::make<FavoritesView>(frame, h->catalogue());
            view->on_play = play;
            h->setPage(2, view);
            favorites = view;
            favoritesMade = true;
            view->initFavoritesView(true);
        }
        return true;
    }
};

} // namespace

void installHomePages(const std::shared_ptr<HomeViewController>& home) {
    if (!home) return;
    auto pages = std::make_shared<Pages>();
    pages->home = home;
    home->on_page_shown = [pages](int page) {
        if (page == 1 || page == 2) pages->make(page);
    };
    // A page chosen is loaded again (made and loaded, the first time).
    auto previous = home->on_page_chosen;
    home->on_page_chosen = [previous, pages](int page) {
        if (page == 1 && !pages->make(1)) {
            if (auto h = pages->history.lock()) h->initHistoryView(true);
        } else if (page == 2 && !pages->make(2)) {
            if (auto f = pages->favorites.lock()) f->initFavoritesView(true);
        }
        if (previous) previous(page);
    };
}

#include "devices/HomePages.h"

#include "devices/FavoritesView.h"
#include "devices/HistoryView.h"
#include "devices/HomeViewController.h"
#include "platform/ui/Make.h"

void installHomePages(const std::shared_ptr<HomeViewController>& home) {
    if (!home) return;
    home->view();  // the pager exists once the view is loaded
    const ui::Rect frame{0, 0, 320, HomeViewController::pageHeight()};
    auto history = ui::make<HistoryView>(frame);
    auto favorites = ui::make<FavoritesView>(frame);
    std::weak_ptr<HomeViewController> weakHome = home;
    auto play = [weakHome](const ChannelSelection::Carts& carts) {
        if (auto h = weakHome.lock()) h->realPlayer_deviceCartArray(carts);
    };
    history->on_play = play;
    favorites->on_play = play;
    home->setPage(1, history);
    home->setPage(2, favorites);
    history->initHistoryView(true);
    favorites->initFavoritesView(true);
    std::weak_ptr<HistoryView> weakHistory = history;
    std::weak_ptr<FavoritesView> weakFavorites = favorites;
    auto previous = home->on_page_chosen;
    home->on_page_chosen = [previous, weakHistory, weakFavorites](int page) {
        if (page == 1) {
            if (auto h = weakHistory.lock()) h->initHistoryView(true);
        } else if (page == 2) {
            if (auto f = weakFavorites.lock()) f->initFavoritesView(true);
        }
        if (previous) previous(page);
    };
}

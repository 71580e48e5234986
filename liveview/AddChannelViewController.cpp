/*
 * Implements a pushed screen for adding channels to the live view. make builds it with the carts
 * now playing, a device catalogue (a new one if none is given) and the callback that reloads the
 * player. loadView loads an AddView from a layout, and falls back to one made in code, logging the
 * error to stderr. viewDidLoad connects AddView's on_play so that the kept and added carts go to
 * that callback, after which the screen pops itself.
 */
#include "liveview/AddChannelViewController.h"

#include "base/BackButton.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/NavigationController.h"

#include <cstdio>

using namespace ui;

AddChannelViewController::AddChannelViewController(std::vector<DevCart> selectedDevCarts)
    : m_selected(std::move(selectedDevCarts)) {
    setShouldAutorotate(true);
    setSupportedOrientations(kOrientationPortrait);
}

std::shared_ptr<AddChannelViewController> AddChannelViewController::make(const ScreenDirectory::CartList& playing,
                                                                       ReloadPlayView reloadPlayView,
                                                                       std::shared_ptr<base::DeviceCatalogue> catalogue) {
    // A null playing list gives an empty selection.
    auto screen = ui::make<AddChannelViewController>(playing ? *playing : std::vector<DevCart>{});
    screen->m_catalogue = catalogue ? std::move(catalogue) : base::DeviceCatalogue::make();
    screen->setRealPlayerViewController(std::move(reloadPlayView));
    screen->setHidesBottomBarWhenPushed(true);
    return screen;
}

void AddChannelViewController::loadView() {
    auto root = ui::make<View>(Rect{0, 0, 320, Screen::main().isShort() ? 416.0 : 504.0});
    root->setBackgroundColor(Color::white());
    // The classes are registered before loading so the layout can create an AddView.
    AddView::registerClasses();
    std::string error;
    // The layout's short and tall variants size the picker for the screen.
    auto view = ViewController::loadChosenObject("AddView", this, 0, &error);
    m_addView = std::dynamic_pointer_cast<AddView>(view);
    // If the layout fails or yields another type, a plain AddView filling the root keeps the
    // screen usable.
    if (!m_addView) {
        std::fprintf(stderr, "AddChannelViewController: %s\n", error.empty() ? "no AddView" : error.c_str());
        m_addView = ui::make<AddView>();
        m_addView->setFrame(root->bounds());
    }
    root->addSubview(m_addView);
    setView(root);
}

void AddChannelViewController::viewDidLoad() {
    setLeftBarButtonItem(shell::backButtonItem(*this));
    // The handler holds a weak pointer, so the AddView the screen owns does not keep the screen
    // alive.
    std::weak_ptr<AddChannelViewController> weak = std::static_pointer_cast<AddChannelViewController>(shared_from_this());
    m_addView->on_play = [weak](const std::vector<DevCart>& kept, const std::vector<DevCart>& added) {
        if (auto self = weak.lock()) self->addView_didSelectedChannels_newChannels(kept, added);
    };
    // The catalogue falls back again here because a screen built without make has none.
    m_addView->initAddView(m_selected, m_catalogue ? m_catalogue : base::DeviceCatalogue::make());
}

void AddChannelViewController::back() {
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void AddChannelViewController::addView_didSelectedChannels_newChannels(const std::vector<DevCart>& kept,
                                                                       const std::vector<DevCart>& added) {
    if (m_reloadPlayView) {
        // The callback gets fresh shared copies of both lists.
        m_reloadPlayView(std::make_shared<std::vector<DevCart>>(kept), std::make_shared<std::vector<DevCart>>(added));
    }
    // The screen pops whether or not a reload callback was set.
    back();
}

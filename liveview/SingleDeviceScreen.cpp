/*
 * Implements the non-template part of the single-device screen. The constructor applies the look's
 * orientation settings, and setUpBackButton replaces the shared back button's targets with one
 * that calls back(). attachPlayerView stores the leave callback that both back() and the
 * destructor run. keepAwake and back switch the idle timer through the application facility when
 * one is present.
 */
#include "liveview/SingleDeviceScreen.h"

#include "base/BackButton.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/NavigationController.h"

namespace live {

SingleDeviceScreen::SingleDeviceScreen(const DeviceInfo& info, bool isCloudList, Services services, Look look)
    : m_devInfo(info), m_isCloudList(isCloudList), m_services(std::move(services)), m_look(std::move(look)) {
    setSupportedOrientations(m_look.orientations);
    setShouldAutorotate(m_look.autorotate);
    setHidesBottomBarWhenPushed(true);
}

SingleDeviceScreen::~SingleDeviceScreen() {
    // back() does not clear m_leave, so after a back-button exit the callback runs a second time
    // here.
    if (m_leave) m_leave();
}

void SingleDeviceScreen::setUpBackButton() {
    setTitle(rt::localizedString(m_look.titleKey));
    auto item = shell::backButtonItem(*this);
    if (auto b = std::dynamic_pointer_cast<ui::Button>(item.customView)) {
        // The item's own targets are removed, so a tap runs only this screen's back().
        b->removeAllTargets();
        // A weak reference keeps the button from holding the screen alive; once the screen is
        // gone, a tap does nothing.
        std::weak_ptr<ui::ViewController> weak = shared_from_this();
        b->addTarget(
            [weak](ui::Control&) {
                if (auto s = std::static_pointer_cast<SingleDeviceScreen>(weak.lock())) s->back();
            },
            ui::kTouchUpInside);
    }
    setLeftBarButtonItem(item);
}

std::shared_ptr<ui::View> SingleDeviceScreen::loadForScreenSize(const std::string& layout) {
    auto loaded = ui::Layout::load(layout, nullptr);
    // Object 0 of the layout is the short-screen variant and object 1 is the tall one.
    return loaded.object(ui::Screen::main().isShort() ? 0 : 1);
}

void SingleDeviceScreen::attachPlayerView(const std::shared_ptr<ui::View>& player,
                                          std::function<void()> leave) {
    view()->addSubview(player);
    m_leave = std::move(leave);
}

void SingleDeviceScreen::keepAwake() {
    // Without an application facility, the phone is not kept awake.
    if (auto* application = m_services.facilities.application) application->setIdleTimerDisabled(true);
}

bool SingleDeviceScreen::back() {
    if (m_leave) m_leave();
    if (auto* application = m_services.facilities.application) application->setIdleTimerDisabled(false);
    if (auto* nav = navigationController()) nav->popViewController(true);
    // Always reports the back action as handled.
    return true;
}

} // namespace live

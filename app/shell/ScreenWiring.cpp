#include "app/shell/ScreenWiring.h"

#include "app/shell/ScreenDirectory.h"
#include "cloud/DefaultView.h"
#include "cloud/WebAccountViewController.h"
#include "platform/ui/Make.h"
#include "playback/PlayBackViewController.h"
#include "playback/TTTimeLineView.h"
#include "sdk/device/facade/qxkry.h"

#include <mutex>

namespace app {

std::shared_ptr<FacadeEvents> sharedFacadeEvents() {
    static std::mutex mutex;
    static std::shared_ptr<FacadeEvents> events;
    std::lock_guard<std::mutex> lock(mutex);
    if (!events) events = FacadeEvents::make(qxkry::sharedInstance());
    return events;
}

void wireScreens() {
    TTTimeLineView::registerLayoutClasses();
    auto& directory = ScreenDirectory::shared();
    directory.playBack = [](const std::string&) -> ui::ViewController::Ptr {
        return ui::make<PlayBackViewController>(qxkry::sharedInstance(), sharedFacadeEvents());
    };
    directory.webAccount = []() -> ui::ViewController::Ptr { return ui::make<WebAccountViewController>(); };
    directory.defaultView = [](DefaultViewDelegate* delegate) -> std::shared_ptr<ui::View> {
        return DefaultView::load(delegate);
    };
}

} // namespace app

/*
 * Builds the share record from an event's texts and picture, then hands it to a caller-supplied
 * presenter and turns the reported state into a toast over the view it was shown over.
 */
#include "cloud/EventShare.h"

#include "platform/runtime/StringTable.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/kit/Toast.h"

EventShareContent EventShare::content(const std::string& title, const std::string& detail, const rt::Image& image) {
    EventShareContent c;
    // The title and the line under it, each on its own line.
    c.text = title.empty() || detail.empty() ? title + detail : title + "\n" + detail;
    c.defaultContent = "测试一下";
    c.image = image;
    c.title = "KRYMobile";
    c.url = rt::UserDefaults::standard().stringForKey(kShareLinkKey).value_or("");
    c.description = "这是一条测试信息";
    c.mediaType = 2;
    return c;
}

// The completion holds the view only weakly, so a result that arrives after the view is gone shows
// nothing. Begin and Cancel show no toast. A missing presenter goes through the same completion,
// so its failure toasts too.
void EventShare::share(const Presenter& presenter, ui::View& view, EventShareContent content) {
    std::weak_ptr<ui::View> weak = view.shared_from_this();
    auto done = [weak](int state) {
        auto v = weak.lock();
        if (!v) return;
        if (state == Success) ui::Toast::show(*v, rt::localizedString("eventShare_done"), 2, "bottom");
        else if (state == Fail) ui::Toast::show(*v, rt::localizedString("eventShare_failed"), 2, "bottom");
    };
    if (!presenter) {
        done(Fail);
        return;
    }
    presenter(view, std::move(content), done);
}

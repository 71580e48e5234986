// Sharing an alarm event: the content record the event screens hand to the share sheet, and the
// result toasts. The sheet itself is a platform service: the composition root hands the event
// centre a presenter that shows it, and the centre hands it on to the event details it opens.
#pragma once

#include "platform/media/Image.h"
#include "platform/ui/View.h"

#include <functional>
#include <string>

struct EventShareContent {
    std::string text;           // the event's title, then its detail line on a line of its own
    std::string defaultContent; // used when text is empty
    rt::Image image;            // the event's picture (may be empty)
    std::string title;
    std::string url;            // the product web site (setting kShareLinkKey)
    std::string description;
    int mediaType = 2;          // news
};

class EventShare {
public:
    // Result states as the share sheet numbers them.
    enum State { Begin = 0, Success = 1, Fail = 2, Cancel = 3 };
    using Completion = std::function<void(int state)>;
    using Presenter = std::function<void(ui::View& over, EventShareContent content, Completion done)>;

    // User-defaults key of the share link; empty by default.
    static constexpr const char* kShareLinkKey = "eventShareLink";

    // The content record of an event from the texts and picture a screen shows.
    static EventShareContent content(const std::string& title, const std::string& detail, const rt::Image& image);

    // Shows the sheet over `view` through `presenter`; on success or failure a toast over `view`
    // says so for 2 s ("eventShare_done", "eventShare_failed").
    // Without a presenter the share fails at once (and says so). Main thread.
    static void share(const Presenter& presenter, ui::View& view, EventShareContent content);
};

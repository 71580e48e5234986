// The share sheet for a content record (an alarm event: text, picture, title, link). The desktop
// stand-in offers what a desktop can do with it: copy the text to the pasteboard, save the picture
// to the photo album, or cancel. It slides up over the bottom of a view, dims the rest, and tells
// its completion the result once, on the main thread: success, failure (with the reason) or
// cancel. Made by show() (or ui::make); the result goes to on_finish. Main thread only.
#pragma once

#include "platform/media/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Make.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace svc {

struct ShareContent {
    std::string text;           // the text to share
    std::string defaultContent; // used when text is empty
    rt::Image image;
    std::string title;
    std::string url;
    std::string description;
    int mediaType = 0;
};

// The result states of a share, numbered as the screens test them.
enum class ShareState { Begin = 0, Success = 1, Fail = 2, Cancel = 3 };

class ShareSheet : public ui::View {
public:
    using Completion = std::function<void(ShareState state, const std::string& error)>;

    // Shows the sheet over `view` (added as its top subview), with `finish` as on_finish.
    static std::shared_ptr<ShareSheet> show(ui::View& view, ShareContent content, Completion finish = nullptr);
    std::string className() const override { return "ShareSheet"; }

    const ShareContent& content() const { return m_content; }
    // The text that copying puts on the pasteboard.
    std::string shareText() const;
    bool isFinished() const { return m_finished; }
    // Told the result once, when the sheet closes.
    Completion on_finish;

    // What the buttons do.
    void copyText();
    void savePicture();
    void cancel();

    ui::Button* copyButton() const { return m_copy.get(); }
    ui::Button* saveButton() const { return m_save.get(); }
    ui::Button* cancelButton() const { return m_cancel.get(); }

    void layoutSubviews() override;

    static constexpr double kRowHeight = 48;

protected:
    explicit ShareSheet(ShareContent content);

private:
    void build();
    void finish(ShareState state, const std::string& error);

    ShareContent m_content;
    bool m_finished = false;
    bool m_saving = false;
    std::shared_ptr<ui::View> m_panel;
    std::shared_ptr<ui::Label> m_title;
    std::shared_ptr<ui::Button> m_copy, m_save, m_cancel;
};

} // namespace svc

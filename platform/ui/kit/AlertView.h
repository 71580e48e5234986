// A modal alert: title, message, a cancel button (index 0 when present) and other buttons
// (following it), a tag, and `on_button` / `on_dismiss` told the index of the button that closed it. show() may be
// called from any thread: off the main thread it goes through the main queue. While shown, the
// alert covers the key window and holds itself; its box is opaque. Escape presses the cancel button
// (or the only one), Return the one other button (or the only one). Main thread otherwise.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class AlertView : public View {
public:
    static std::shared_ptr<AlertView> make(std::string title, std::string message,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles = {});
    std::string className() const override { return "AlertView"; }

    const std::string& title() const { return m_title; }
    const std::string& message() const { return m_message; }
    void setMessage(const std::string& m);
    int numberOfButtons() const { return int(m_buttonTitles.size()); }
    std::string buttonTitleAtIndex(int i) const;
    int addButtonWithTitle(const std::string& title);
    int cancelButtonIndex() const { return m_cancelIndex; }
    // A button closed the alert (its index); then, once it has left the screen, on_dismiss.
    std::function<void(AlertView&, int index)> on_button;
    std::function<void(AlertView&, int index)> on_dismiss;

    bool isVisible() const { return m_visible; }
    // Any thread.
    void show();
    // Closes it as if the button had been tapped (on_button is told at once, on_dismiss after the
    // fade when animated).
    void dismissWithClickedButtonIndex(int index, bool animated);

    // The button view of index `i` while shown (tests tap it).
    Button* buttonAt(int i) const;
    // Alerts on screen now, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();

    void layoutSubviews() override;

protected:
    AlertView(std::string title, std::string message, std::optional<std::string> cancelButtonTitle,
              std::vector<std::string> otherButtonTitles);

private:
    void showOnMain();
    std::string m_title, m_message;
    std::vector<std::string> m_buttonTitles;
    int m_cancelIndex = -1;
    bool m_visible = false;
    std::shared_ptr<View> m_box;
    std::shared_ptr<Label> m_titleLabel, m_messageLabel;
    std::vector<std::shared_ptr<Button>> m_buttons;
};

}  // namespace ui

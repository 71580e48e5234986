// The general pasteboard: text that the user copies (text fields' Ctrl+C and Ctrl+X, the share
// sheet) and pastes (Ctrl+V). It is kept in the process, so it works headless, and also handed to
// the desktop's clipboard when a window system is running; reading it on the main thread then gives
// what the desktop holds (text copied in another program). Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace ui {

class Pasteboard {
public:
    static Pasteboard& general();

    void setString(const std::string& text);
    std::optional<std::string> string() const;
    void clear();
    // Whether the last setString also reached the desktop's clipboard.
    bool reachedDesktop() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_text;
    bool m_desktop = false;
};

}  // namespace ui

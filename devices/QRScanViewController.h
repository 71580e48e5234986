// The QR scan screen of the add-device screen: a dark full-screen view with the aiming frame and a
// scan line moving up and down inside it. With a camera it scans the camera's pictures at once;
// otherwise (and always, as a second way) the user names a picture file of the code and reads it.
// zbar decodes without Interleaved 2 of 5; the first symbol's text is handed on.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Application;
}

class QRScanViewController : public ui::ViewController {
public:
    // Required: the scan ended with the first symbol's text, or nothing (no symbol in the
    // picture). The receiver dismisses the screen. Cancel dismisses the screen by itself.
    std::function<void(QRScanViewController&, const std::optional<std::string>& text)> on_finish;

    // Reads the named picture file (from the field, or given); answers on the main thread.
    void scanFile(const std::string& path);
    void cancel();

    ui::TextField* pictureField() const { return m_pictureField.get(); }
    ui::ImageView* scanLine() const { return m_scanLine.get(); }
    ui::Label* statusLabel() const { return m_status.get(); }

protected:
    // `application`: whose status bar turns light while the scanner shows (none: left as it is).
    explicit QRScanViewController(ui::Application* application = nullptr);
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void finish(const std::optional<std::string>& text);

    std::shared_ptr<ui::ImageView> m_frame, m_scanLine;
    std::shared_ptr<ui::Label> m_hint, m_status;
    std::shared_ptr<ui::TextField> m_pictureField;
    std::shared_ptr<ui::Button> m_readButton, m_cancelButton;
    ui::StatusBarStyle m_oldStatusBar = ui::StatusBarStyle::Default;
    ui::Application* m_application = nullptr;
    bool m_busy = false;
    bool m_finished = false;
};

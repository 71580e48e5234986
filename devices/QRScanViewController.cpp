/*
 * Shows a fixed portrait scanner layout and offers two ways of reading a code. The first runs each
 * time the screen appears: if a camera is listed and no read is running, an asynchronous camera
 * scan starts. The second is the read button, which decodes a named picture file on a background
 * queue and hands the result back on the main queue. m_busy allows one read at a time. m_finished
 * makes cancel and finish act once: each stops the scan line animation, then dismisses the screen
 * or hands the text to on_finish.
 */
#include "devices/QRScanViewController.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/services/QRCodeReader.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"

#include <filesystem>

using namespace ui;

QRScanViewController::QRScanViewController(ui::Application* application) : m_application(application) {
    setShouldAutorotate(false);
    setSupportedOrientations(kOrientationPortrait);
}

void QRScanViewController::viewDidLoad() {
    auto root = view();
    // The view is 480 high on short screens and 568 otherwise, and the Cancel button is placed
    // from that height.
    const double h = Screen::main().isShort() ? 480 : 568;
    root->setFrame(Rect{0, 0, 320, h});
    root->setBackgroundColor(Color{0.05, 0.06, 0.08, 1});

    m_hint = ui::make<Label>(Rect{20, 50, 280, 40});
    m_hint->setText(rt::localizedString("qr_hint"));
    m_hint->setTextColor(Color::white());
    m_hint->setFont(systemFont(14));
    m_hint->setNumberOfLines(2);
    m_hint->setTextAlignment(TextAlignment::Center);
    root->addSubview(m_hint);

    m_frame = ui::make<ImageView>(Rect{50, 100, 220, 220});
    m_frame->setImage(Image::named("code_bg"));
    root->addSubview(m_frame);
    m_scanLine = ui::make<ImageView>(Rect{10, 0, 250, 4});
    m_scanLine->setImage(Image::named("code_scan"));
    m_scanLine->setAccessibilityLabel("scanLine");
    root->addSubview(m_scanLine);
    BasicAnimation move;
    move.keyPath = "position";
    // The line moves between y 100 and 320, the top and bottom edges of the 220-high frame at y
    // 100, centred at x 160 of the 320-wide view. It takes 2 seconds each way and repeats until
    // removed under the key "translation".
    move.fromPoint = Point{160, 100};
    move.toPoint = Point{160, 320};
    move.duration = 2;
    move.curve = AnimationCurve::EaseInOut;
    move.autoreverses = true;
    move.repeatCount = kRepeatForever;
    Animation::addAnimation(*m_scanLine, move, "translation");

    m_pictureField = ui::make<TextField>(Rect{20, 340, 280, 31});
    m_pictureField->setBorderStyle(TextBorderStyle::RoundedRect);
    m_pictureField->setPlaceholder(rt::localizedString("qr_pictureFile"));
    m_pictureField->setAccessibilityLabel("pictureFile");
    root->addSubview(m_pictureField);

    std::weak_ptr<ViewController> weak = weak_from_this();
    // The returned pointer is null once the screen is gone, so the button handlers then do
    // nothing.
    auto self = [weak] { return std::static_pointer_cast<QRScanViewController>(weak.lock()); };
    auto makeButton = [&](Rect frame, const char* key, Color bg) {
        auto b = ui::make<Button>(frame);
        b->setTitle(rt::localizedString(key));
        b->setTitleColor(Color::white());
        b->setTitleFont(boldSystemFont(15));
        b->setBackgroundColor(bg);
        b->setCornerRadius(6);
        b->setAccessibilityLabel(key);
        return b;
    };
    m_readButton = makeButton(Rect{20, 380, 280, 38}, "qr_readPicture", Color{0.23, 0.56, 0.9, 1});
    m_readButton->addTarget([self](Control&) {
        if (auto s = self()) s->scanFile(s->m_pictureField->text());
    }, kTouchUpInside);
    root->addSubview(m_readButton);

    m_status = ui::make<Label>(Rect{20, 420, 280, 20});
    m_status->setTextColor(Color{1, 0.55, 0.5, 1});
    m_status->setFont(systemFont(13));
    m_status->setTextAlignment(TextAlignment::Center);
    root->addSubview(m_status);

    m_cancelButton = makeButton(Rect{20, h - 40, 90, 32}, "alertCancel", Color{1, 1, 1, 0.18});
    m_cancelButton->addTarget([self](Control&) {
        if (auto s = self()) s->cancel();
    }, kTouchUpInside);
    m_cancelButton->setKeyEquivalent(KeyEquivalent::Escape);
    root->addSubview(m_cancelButton);
}

void QRScanViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Light status bar text over the dark screen while it shows.
    if (!m_application) return;
    // The current style is kept so viewWillDisappear restores it, not a default.
    m_oldStatusBar = m_application->statusBarStyle();
    m_application->setStatusBarStyle(StatusBarStyle::LightContent);
}

void QRScanViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (m_application) m_application->setStatusBarStyle(m_oldStatusBar);
}

void QRScanViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // viewDidAppear can run again after the screen reappears; m_busy keeps a second scan from
    // starting over one still running.
    if (svc::V4L2Camera::devices().empty() || m_busy) return;
    // A camera is there: scan its pictures until a code is read or the scan gives up.
    m_busy = true;
    std::weak_ptr<ViewController> weak = weak_from_this();
    svc::QRCodeReader::scanAsync("", [weak](const svc::QRScanResult& r) {
        auto s = std::static_pointer_cast<QRScanViewController>(weak.lock());
        if (!s) return;
        s->m_busy = false;
        if (r.ok) s->finish(r.text);
        else s->m_status->setText(rt::localizedString("qr_noCode"));
    });
}

void QRScanViewController::scanFile(const std::string& path) {
    if (m_busy || m_finished) return;
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception; an empty path is rejected before any file check.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        m_status->setText(rt::localizedString("qr_fileError"));
        return;
    }
    m_status->setText("");
    m_busy = true;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // If the screen is gone by the time decoding ends, the weak pointer drops the result.
    rt::dispatch_async(rt::globalQueue(), [weak, path] {
        const svc::QRScanResult r = svc::QRCodeReader::decodeFile(path);
        rt::dispatch_async(rt::mainQueue(), [weak, r] {
            auto s = std::static_pointer_cast<QRScanViewController>(weak.lock());
            if (!s) return;
            s->m_busy = false;
            // A picture without any symbol ends the scan with nothing read.
            s->finish(r.ok ? std::optional<std::string>(r.text) : std::nullopt);
        });
    });
}

void QRScanViewController::cancel() {
    // cancel and finish share m_finished, so whichever comes first wins; a camera result arriving
    // after Cancel is ignored.
    if (m_finished) return;
    m_finished = true;
    if (m_scanLine) Animation::removeAnimation(*m_scanLine, "translation");
    dismissViewController(true);
}

void QRScanViewController::finish(const std::optional<std::string>& text) {
    if (m_finished) return;
    m_finished = true;
    if (m_scanLine) Animation::removeAnimation(*m_scanLine, "translation");
    // When on_finish is set the screen stays up until its receiver dismisses it.
    if (on_finish) on_finish(*this, text);
    else dismissViewController(true);
}

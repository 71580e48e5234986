/*
 * Runs the passcode entry screen as a row of side-by-side panels, one for each step the mode
 * needs. Each panel has a hidden number-pad field, a title and kDigits boxes. Typing goes through
 * FieldDelegate into changeText, which keeps only digits, fills the boxes and calls validate once
 * the code is full. validate then records a failure, stores a result through VqPasscodeLock, or
 * slides to another panel with moveToPanel. m_currentPanel is the single panel taking input, and
 * m_done and m_lockedOut stop all input once the screen is closing or locked.
 */
#include "app/passcode/VqPasscodeViewController.h"
#include "platform/ui/Make.h"

#include "app/passcode/VqPasscodeLock.h"
#include "base/Common.h"
#include "platform/audio/SystemSound.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"

#include <iterator>

namespace {

constexpr ui::Color kTitleColor{0.3, 0.3, 0.4, 1};
constexpr ui::Color kPanelBackground{239 / 255.0, 239 / 255.0, 244 / 255.0, 1};
constexpr double kHeaderHeight = 70;

// The image may fail to load; callers test it and draw the box themselves when it is missing.
ui::Image boxImage(bool filled) {
    return ui::Image::named(filled ? "VqPasscodeLock.bundle/box_filled.png" : "VqPasscodeLock.bundle/box_empty.png");
}

int64_t nowSeconds() {
    return rt::Clock::current()->unixSeconds();
}

// The wrong-code shake: where a phone vibrates, a desktop can't, so the code boxes swing sideways
// and settle back, as a desktop shows a wrong password. Offsets in points from the boxes' place,
// one step each; the last step brings them home. Only the shown transform moves: the boxes' frames
// never change.
constexpr double kShakeOffsets[] = {-12, 10, -8, 6, -3, 0};
// Six steps of 0.05 s make the whole shake last 0.3 s.
constexpr double kShakeStepSeconds = 0.05;

void shakeStep(const std::vector<std::weak_ptr<ui::View>>& views, size_t step) {
    // The recursion ends after the last offset, 0, has been applied.
    if (step >= std::size(kShakeOffsets)) return;
    std::vector<std::shared_ptr<ui::View>> live;
    for (const auto& w : views)
        if (auto v = w.lock()) live.push_back(v);
    if (live.empty()) return;
    ui::AnimationOptions options;
    options.curve = ui::AnimationCurve::EaseInOut;
    options.allowUserInteraction = true;
    ui::Animation::animate(
        kShakeStepSeconds, 0, options,
        [&] {
            // Every box gets the same offset, so the strip moves as one piece.
            for (const auto& v : live) v->setTransform(ui::Affine::translation(kShakeOffsets[step], 0));
        },
        // A shake that a newer one replaced stops here; the newer one brings the boxes home.
        [views, step](bool finished) {
            // The weak list is captured by value because the strong list ends with this call; an
            // interrupted step starts no further steps.
            if (finished) shakeStep(views, step + 1);
        });
}

} // namespace

// Routes the hidden fields' events to the screen; the screen manages their text itself.
class VqPasscodeViewController::FieldDelegate : public ui::TextFieldDelegate {
public:
    explicit FieldDelegate(VqPasscodeViewController* owner) : m_owner(owner) {}
    bool shouldChangeCharacters(ui::TextField& f, ui::TextRange range, const std::string& replacement) override {
        // Without an owner, every change is refused.
        return m_owner ? m_owner->changeText(f, range, replacement) : false;
    }
    bool textFieldShouldReturn(ui::TextField& f) override {
        if (m_owner) m_owner->returnPressed(f);
        // Return never ends editing by itself; the screen decides what Return does.
        return false;
    }
    bool textFieldShouldEndEditing(ui::TextField&) override {
        // Fields may lose focus only while the owner allows it, so the number pad stays up while
        // panels change.
        return !m_owner || m_owner->m_shouldReleaseFirstResponser;
    }
    VqPasscodeViewController* m_owner;
};

VqPasscodeViewController::VqPasscodeViewController(Mode mode)
    : m_mode(mode), m_fieldDelegate(std::make_shared<FieldDelegate>(this)) {
    setSupportedOrientations(ui::kOrientationPortrait);
}

VqPasscodeViewController::~VqPasscodeViewController() {
    // Fields may outlive the screen while still holding the delegate; a null owner turns their
    // later events into no-ops.
    m_fieldDelegate->m_owner = nullptr;
}

void VqPasscodeViewController::viewDidLoad() {
    // White under the panels; on a tall screen the band above them is an empty grouped table.
    view()->setBackgroundColor(kPanelBackground);
}

void VqPasscodeViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    auto& lock = VqPasscodeLock::sharedLock();
    m_passcodeLockOn = lock.isPasscodeRequired();
    // Erase applies only when both the in-memory option and the stored flag are on.
    m_eraseData = lock.eraseOption() && lock.isEraseDataOn();
    m_isSmallLandscape = interfaceOrientation() == ui::Orientation::LandscapeLeft ||
                         interfaceOrientation() == ui::Orientation::LandscapeRight;

    static const char* kTitles[] = {"password_input", "password_set", "password_off", "password_change"};
    // Titles are picked by the mode's integer value, so this array must follow the Mode enum's
    // order.
    setTitle(Common::LocalizedString(kTitles[int(m_mode)]));
    // Enter mode offers no cancel, so the code must be given; the other modes can back out through
    // dismiss.
    if (m_mode != Mode::Enter)
        setLeftBarButtonItem(ui::BarButtonItem::cancel([this] { dismiss(); }));
    // Panels are built once, because the screen can appear again after something else covered it.
    if (!m_built) {
        buildPanels();
        m_built = true;
    }

    // Lockout: five failures within the hour leave no keypad.
    m_failedAttemptsCount = VqPasscodeLock::sharedLock().failedAttemptsCount(nowSeconds());
    // Only a first panel of Enter kind can be locked out; Set mode and Change with the lock off
    // start on a Set panel and are never locked.
    if (uint64_t(m_failedAttemptsCount) >= VqPasscodeLock::sharedLock().attemptsAllowed() &&
        m_panels.front().kind == PanelKind::Enter) {
        m_lockedOut = true;
        m_panels.front().title->setText(Common::LocalizedString("password_hourlater"));
    } else if (!m_panels.empty()) {
        // A locked-out screen takes no focus, so no keypad shows.
        m_panels.front().field->becomeFirstResponder();
    }
}

void VqPasscodeViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // A screen that was not in the window yet when it was about to appear takes the keypad now.
    if (!m_lockedOut && !m_done && m_currentPanel < m_panels.size()) {
        auto* field = m_panels[m_currentPanel].field.get();
        // Focus is taken only if the field does not have it yet.
        if (!field->isEditing()) field->becomeFirstResponder();
    }
}

void VqPasscodeViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // Fields are allowed to resign so the keypad goes away with the screen.
    m_shouldReleaseFirstResponser = true;
    for (auto& p : m_panels) p.field->resignFirstResponder();
}

void VqPasscodeViewController::buildPanels() {
    auto root = view();
    ui::Rect b = root->bounds();
    std::vector<std::pair<PanelKind, const char*>> kinds;
    switch (m_mode) {
    case Mode::Enter:
    // Enter and TurnOff share a single Enter panel; only validate tells them apart.
    case Mode::TurnOff: kinds = {{PanelKind::Enter, "password_input"}}; break;
    case Mode::Set: kinds = {{PanelKind::Set, "password_input"}, {PanelKind::Confirm, "password_input_again"}}; break;
    case Mode::Change:
        // Change asks for the old code only when a lock is on.
        if (m_passcodeLockOn) kinds.push_back({PanelKind::Enter, "password_input_old"});
        kinds.push_back({PanelKind::Set, "password_input_new"});
        kinds.push_back({PanelKind::Confirm, "password_input_again"});
        break;
    }
    double x = 0;
    for (auto& [kind, key] : kinds) {
        m_panels.push_back(makePanel(kind, key, x));
        // Panels sit one view width apart: with width 320 they start at x 0, 320 and 640, and only
        // the first is on screen.
        x += b.width();
    }
    // Only the last panel's keypad shows Done.
    m_panels.back().field->setReturnKeyType(ui::ReturnKeyType::Done);
}

VqPasscodeViewController::Panel VqPasscodeViewController::makePanel(PanelKind kind, const std::string& titleKey,
                                                                   double x) {
    auto root = view();
    ui::Rect b = root->bounds();
    const bool small = smallGeometry();
    // On a tall phone screen the panels start 44 points lower.
    const double top = (!small && ui::Screen::main().size().height > 480) ? 44 : 0;
    Panel p;
    p.kind = kind;
    // Each panel fills the view below top and follows its height.
    p.view = ui::make<ui::View>(ui::Rect{x, top, b.width(), b.height() - top});
    p.view->setBackgroundColor(kPanelBackground);
    p.view->setAutoresizingMask(ui::kFlexibleHeight);
    root->addSubview(p.view);

    // The 1×1 hidden field only gathers the keypad's input; the boxes show it.
    p.field = ui::make<ui::TextField>(ui::Rect{0, 0, 1, 1});
    p.field->setKeyboardType(ui::KeyboardType::NumberPad);
    p.field->setHidden(true);
    p.field->setDelegate(m_fieldDelegate);
    root->addSubview(p.field);

    p.title = ui::make<ui::Label>(ui::Rect{0, small ? 2.0 : 28.0, b.width(), 30});
    p.title->setText(Common::LocalizedString(titleKey));
    p.title->setFont(ui::boldSystemFont(small ? 12 : 17));
    p.title->setTextColor(kTitleColor);
    p.title->setTextAlignment(ui::TextAlignment::Center);
    p.title->setShadowColor(ui::Color::white());
    p.title->setShadowOffset({0, 1});
    p.view->addSubview(p.title);

    const double boxW = small ? 36.6 : 61, boxH = small ? 31.8 : 53, step = small ? 42 : 71;
    // (width − 274) / 2 centres a strip 274 points wide, which is four 61-point boxes at a
    // 71-point step; on a 320-point view the strip starts at 23.
    const double stripX = small ? 60 : (b.width() - 274) / 2, boxY = small ? 32 : 74;
    for (int i = 0; i < kDigits; ++i) {
        auto box = ui::make<ui::ImageView>(ui::Rect{stripX + i * step, boxY, boxW, boxH});
        ui::Image img = boxImage(false);
        if (img) {
            box->setImage(img);
        } else { // drawn when the picture is missing
            box->setBackgroundColor(ui::Color::white());
            box->setBorderWidth(1);
            box->setBorderColor(ui::Color::fromRGB255(160, 160, 170));
            box->setCornerRadius(6);
        }
        p.view->addSubview(box);
        p.boxes[i] = box;
    }

    if (kind == PanelKind::Set) {
        // A single label member is kept, because each mode has at most one Set panel.
        m_passcodeConfirmationWarningLabel =
            ui::make<ui::Label>(ui::Rect{0, small ? 73.0 : 146.0, b.width(), 30});
        m_passcodeConfirmationWarningLabel->setFont(ui::systemFont(14));
        m_passcodeConfirmationWarningLabel->setTextColor(kTitleColor);
        m_passcodeConfirmationWarningLabel->setTextAlignment(ui::TextAlignment::Center);
        m_passcodeConfirmationWarningLabel->setNumberOfLines(0);
        p.view->addSubview(m_passcodeConfirmationWarningLabel);
    }
    if (kind == PanelKind::Enter) {
        // The banner starts hidden and zero-sized; failure sizes and places it.
        m_failedAttemptsView = ui::make<ui::View>(ui::Rect{0, 0, 0, 0});
        m_failedAttemptsView->setHidden(true);
        m_failedAttemptsView->setGradient(ui::Gradient{ui::Color{0.7, 0.05, 0.05, 1}, ui::Color{0.8, 0.2, 0.2, 1}});
        m_failedAttemptsView->setCornerRadius(small ? 7 : 14);
        m_failedAttemptsView->setBorderWidth(1);
        m_failedAttemptsView->setBorderColor(ui::Color{0, 0, 0, 0.25});
        m_failedAttemptsLabel = ui::make<ui::Label>(ui::Rect{0, 0, 0, 0});
        m_failedAttemptsLabel->setFont(ui::boldSystemFont(small ? 10 : 14));
        m_failedAttemptsLabel->setTextColor(ui::Color::white());
        m_failedAttemptsLabel->setShadowColor(ui::Color::black());
        m_failedAttemptsLabel->setShadowOffset({0, -1});
        m_failedAttemptsLabel->setTextAlignment(ui::TextAlignment::Center);
        m_failedAttemptsView->addSubview(m_failedAttemptsLabel);
        p.view->addSubview(m_failedAttemptsView);
    }
    (void)kHeaderHeight;
    return p;
}

void VqPasscodeViewController::setBoxes(Panel& panel, size_t count) {
    for (int i = 0; i < kDigits; ++i) {
        bool filled = size_t(i) < count;
        // The fill state is kept for isBoxFilled.
        panel.filled[i] = filled;
        ui::Image img = boxImage(filled);
        if (img) {
            panel.boxes[i]->setImage(img);
        } else {
            panel.boxes[i]->setBackgroundColor(filled ? ui::Color::fromRGB255(60, 60, 80) : ui::Color::white());
        }
    }
}

bool VqPasscodeViewController::changeText(ui::TextField& field, ui::TextRange range, const std::string& replacement) {
    // No input is taken after the screen is done or locked, or before panels exist.
    if (m_lockedOut || m_done || m_currentPanel >= m_panels.size()) return false;
    Panel& p = m_panels[m_currentPanel];
    // Events from any field other than the current panel's are refused.
    if (&field != p.field.get()) return false;
    std::string text = field.text();
    // The range is clamped to the text: with "12" and range {5, 1} it becomes {2, 0}, an append.
    if (range.location > text.size()) range.location = text.size();
    if (range.location + range.length > text.size()) range.length = text.size() - range.location;
    for (char c : replacement)
        if (c < '0' || c > '9') return false;
    text.replace(range.location, range.length, replacement);
    // A change that would overflow is refused whole: pasting "12345" into an empty field leaves it
    // empty.
    if (text.size() > size_t(kDigits)) return false;
    field.setText(text);
    setBoxes(p, text.size());
    // The code is judged as soon as the last digit is typed.
    if (text.size() == size_t(kDigits)) validate();
    // The text was already set above, so the field must not apply the change a second time.
    return false; // the text is ours
}

void VqPasscodeViewController::returnPressed(ui::TextField& field) {
    if (m_lockedOut || m_done || m_currentPanel >= m_panels.size()) return;
    if (&field != m_panels[m_currentPanel].field.get()) return;
    // Only a whole code is judged (and four digits are judged as they are typed): Return on a
    // part of one, or on nothing, is no attempt.
    if (field.text().size() == size_t(kDigits)) validate();
}

void VqPasscodeViewController::validate() {
    auto& lock = VqPasscodeLock::sharedLock();
    // The current panel's text is judged against the passcode stored now.
    Panel& p = m_panels[m_currentPanel];
    const std::string text = p.field->text();
    const std::string stored = lock.passcode();
    switch (p.kind) {
    case PanelKind::Enter:
        // A wrong code leaves the screen on the same panel.
        if (text != stored) {
            failure();
            return;
        }
        // A correct old code clears the failure record in every mode.
        lock.clearFailures();
        if (m_mode == Mode::Enter) {
            if (on_entered_correctly) on_entered_correctly(*this);
            dismiss();
        } else if (m_mode == Mode::TurnOff) {
            if (!lock.turnOff()) {
                notSaved();
                return;
            }
            if (on_settings_changed) on_settings_changed(*this);
            dismiss();
        } else {
            // In Change mode the next panel is Set.
            moveToPanel(m_currentPanel + 1);
        }
        return;
    case PanelKind::Set:
        // In Change, a new code equal to the stored one is refused with a tall two-line warning.
        if (m_mode == Mode::Change && text == stored) {
            clearPanel(p);
            setWarning("password_different", true);
            return;
        }
        // A stale warning from an earlier refusal is cleared.
        if (m_mode == Mode::Change) setWarning("", false);
        moveToPanel(m_currentPanel + 1);
        return;
    case PanelKind::Confirm: {
        // A Confirm panel always directly follows a Set panel, so the previous index is the Set
        // panel.
        const Panel& set = m_panels[m_currentPanel - 1];
        if (text == set.field->text()) {
            // The lock turns on only when the passcode was stored.
            if (!lock.setPasscode(text)) {
                notSaved();
                return;
            }
            if (on_settings_changed) on_settings_changed(*this);
            dismiss();
        } else {
            // On a mismatch both codes are cleared and input returns to the Set panel with
            // "password_error".
            clearPanel(p);
            clearPanel(m_panels[m_currentPanel - 1]);
            setWarning("password_error", false);
            moveToPanel(m_currentPanel - 1);
        }
        return;
    }
    }
}

void VqPasscodeViewController::notSaved() {
    // Nothing changed: the screen says so and closes without reporting a new setting.
    m_done = true;
    // Fields must be allowed to resign, or the keypad would stay over the alert.
    m_shouldReleaseFirstResponser = true;
    for (auto& p : m_panels) p.field->resignFirstResponder();
    auto alert = ui::AlertView::make(Common::LocalizedString("alertTitle"),
                                     Common::LocalizedString("password_notSaved"), Common::LocalizedString("alertOK"));
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // OK closes the screen; the weak capture keeps the alert from holding the screen alive.
    alert->on_button = [weak](ui::AlertView&, int) {
        auto self = std::static_pointer_cast<VqPasscodeViewController>(weak.lock());
        if (!self) return;
        ui::ViewController* nav = self->navigationController();
        (nav ? nav : self.get())->dismissViewController(true);
    };
    alert->show();
}

void VqPasscodeViewController::failure() {
    auto& lock = VqPasscodeLock::sharedLock();
    const int64_t now = nowSeconds();
    // The answer counts only failures from the last hour, this one included.
    m_failedAttemptsCount = lock.recordFailure(now);
    Panel& p = m_panels[m_currentPanel];
    clearPanel(p);
    audio::SystemSound::vibrate();
    shakeBoxes(p);

    // The banner: as wide as its text and 40 points, centred at y 150.
    const bool small = smallGeometry();
    // One failure uses its own text; any other count is formatted into "password_attempt".
    m_failedAttemptsLabel->setText(m_failedAttemptsCount == 1
                                       ? Common::LocalizedString("password_attempt_one")
                                       : rt::StringTable::main().format("password_attempt", {m_failedAttemptsCount}));
    ui::Size s = m_failedAttemptsLabel->sizeThatFits({1000, 100});
    // The banner pads its label: a 100×20 label gives a 140×30 banner at 135–165 on the large
    // layout.
    const double w = s.width + (small ? 20 : 40), h = s.height + (small ? 5 : 10);
    const double cy = small ? 75 : 150;
    const double width = p.view->bounds().width();
    m_failedAttemptsView->setFrame({(width - w) / 2, cy - h / 2, w, h});
    m_failedAttemptsLabel->setFrame({0, 0, w, h});
    m_failedAttemptsView->setHidden(false);

    // Reaching the limit locks the screen: no focus, the field disabled, and the hour-later title.
    if (uint64_t(m_failedAttemptsCount) >= lock.attemptsAllowed()) {
        m_lockedOut = true;
        p.title->setText(Common::LocalizedString("password_hourlater"));
        m_shouldReleaseFirstResponser = true;
        p.field->resignFirstResponder();
        p.field->setEnabled(false);
        // The screen only raises the callbacks; erasing is left to whoever listens on
        // on_erase_data.
        if (m_eraseData) {
            if (on_erase_data) on_erase_data(*this);
        } else if (on_entered_incorrectly) {
            on_entered_incorrectly(*this);
        }
    }
}

void VqPasscodeViewController::shakeBoxes(Panel& panel) {
    // The boxes are passed as weak references so a closed screen's shake stops by itself.
    shakeStep(std::vector<std::weak_ptr<ui::View>>(panel.boxes.begin(), panel.boxes.end()), 0);
}

void VqPasscodeViewController::clearPanel(Panel& panel) {
    panel.field->setText("");
    setBoxes(panel, 0);
}

void VqPasscodeViewController::setWarning(const std::string& key, bool tall) {
    // Only a mode with a Set panel has the label; otherwise this does nothing.
    if (!m_passcodeConfirmationWarningLabel) return;
    const bool small = smallGeometry();
    const double width = m_passcodeConfirmationWarningLabel->frame().width();
    m_passcodeConfirmationWarningLabel->setText(key.empty() ? "" : Common::LocalizedString(key));
    // The tall frame starts higher and is twice as tall, giving room for two lines.
    if (tall) m_passcodeConfirmationWarningLabel->setFrame({0, small ? 66.0 : 132.0, width, 60});
    else m_passcodeConfirmationWarningLabel->setFrame({0, small ? 73.0 : 146.0, width, 30});
}

void VqPasscodeViewController::moveToPanel(uint64_t index) {
    // An out-of-range index is ignored, and the current panel is left as it was.
    if (index >= m_panels.size()) return;
    clearPanel(m_panels[index]);
    // Moving from panel 0 to panel 1 at width 320 gives dx −320, so every panel slides one width
    // left.
    const double dx = (double(m_currentPanel) - double(index)) * view()->bounds().width();
    for (auto& p : m_panels) {
        auto v = p.view;
        ui::Rect f = v->frame();
        f.origin.x += dx;
        ui::Animation::animate(0.25, [v, f] { v->setFrame(f); });
    }
    // The flag is raised so the old field may resign, then lowered so the new field keeps focus.
    m_shouldReleaseFirstResponser = true;
    m_panels[m_currentPanel].field->resignFirstResponder();
    m_currentPanel = index;
    m_panels[m_currentPanel].field->becomeFirstResponder();
    m_shouldReleaseFirstResponser = false;
}

void VqPasscodeViewController::dismiss() {
    // A second dismiss, such as Cancel right after a result, is ignored.
    if (m_done) return;
    m_done = true;
    m_shouldReleaseFirstResponser = true;
    for (auto& p : m_panels) p.field->resignFirstResponder();
    // Inside a navigation controller that controller is dismissed, so the whole modal closes.
    ui::ViewController* presented = navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    presented->dismissViewController(true);
}

// ---- For tests ----

std::string VqPasscodeViewController::titleLineText(size_t panel) const {
    return panel < m_panels.size() ? m_panels[panel].title->text() : "";
}

std::string VqPasscodeViewController::warningText() const {
    return m_passcodeConfirmationWarningLabel ? m_passcodeConfirmationWarningLabel->text() : "";
}

bool VqPasscodeViewController::isFailureBannerShown() const {
    return m_failedAttemptsView && !m_failedAttemptsView->isHidden();
}

std::string VqPasscodeViewController::failureBannerText() const {
    return m_failedAttemptsLabel ? m_failedAttemptsLabel->text() : "";
}

std::string VqPasscodeViewController::currentText() const {
    return m_currentPanel < m_panels.size() ? m_panels[m_currentPanel].field->text() : "";
}

const ui::View* VqPasscodeViewController::box(size_t panel, int box) const {
    // An out-of-range panel or box gives null instead of failing.
    return panel < m_panels.size() && box >= 0 && box < kDigits ? m_panels[panel].boxes[size_t(box)].get() : nullptr;
}

bool VqPasscodeViewController::isBoxFilled(size_t panel, int box) const {
    return panel < m_panels.size() && box >= 0 && box < kDigits && m_panels[panel].filled[box];
}

ui::TextField* VqPasscodeViewController::currentField() const {
    return m_currentPanel < m_panels.size() ? m_panels[m_currentPanel].field.get() : nullptr;
}

// The passcode screen, in four modes: enter the passcode (at launch), set a new one, turn the lock
// off, change it. Each step is a panel with a title line and four boxes that fill as digits are
// typed (the digits go to a hidden text field with a number pad); a wrong passcode shakes the
// boxes (the phone would vibrate) and shows a red banner with the failures of the last hour, and
// five of them lock entry for the rest of the hour.
// Presented in a navigation controller; it dismisses itself when done or cancelled.
#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/ViewController.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class VqPasscodeViewController : public ui::ViewController {
public:
    enum class Mode : uint64_t { Enter = 0, Set = 1, TurnOff = 2, Change = 3 };

protected:
    explicit VqPasscodeViewController(Mode mode = Mode::Enter);

public:

    ~VqPasscodeViewController() override;

    Mode mode() const { return m_mode; }

    // Events out, all notifications (optional; nothing happens without a handler). Each is raised
    // on the main thread before the screen dismisses itself.
    // The passcode was entered correctly (Enter mode).
    std::function<void(VqPasscodeViewController&)> on_entered_correctly;
    // Notification: the failures of the hour ran out, with erasing the data on a last failure turned off.
    std::function<void(VqPasscodeViewController&)> on_entered_incorrectly;
    // Notification: the failures of the hour ran out with erasing the data turned on.
    std::function<void(VqPasscodeViewController&)> on_erase_data;
    // Notification: the lock was turned on or off, or the passcode changed.
    std::function<void(VqPasscodeViewController&)> on_settings_changed;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // ---- State, for tests ----
    uint64_t currentPanel() const { return m_currentPanel; }
    size_t panelCount() const { return m_panels.size(); }
    int64_t failedAttemptsCount() const { return m_failedAttemptsCount; }
    bool isLockedOut() const { return m_lockedOut; }
    std::string titleLineText(size_t panel) const;
    std::string warningText() const;
    bool isFailureBannerShown() const;
    std::string failureBannerText() const;
    // The digits typed into the current panel.
    std::string currentText() const;
    // Whether box i of the current panel shows a digit.
    bool isBoxFilled(size_t panel, int box) const;
    // Box i of a panel (its shown geometry tells where it is drawn), or null.
    const ui::View* box(size_t panel, int box) const;
    ui::TextField* currentField() const;

    static constexpr int kDigits = 4;

private:
    enum class PanelKind { Enter, Set, Confirm };
    struct Panel {
        PanelKind kind;
        std::shared_ptr<ui::View> view;
        std::shared_ptr<ui::TextField> field;
        std::shared_ptr<ui::Label> title;
        std::array<std::shared_ptr<ui::ImageView>, kDigits> boxes;
        std::array<bool, kDigits> filled{};
    };
    class FieldDelegate;

    void buildPanels();
    Panel makePanel(PanelKind kind, const std::string& titleKey, double x);
    void setBoxes(Panel& panel, size_t count);
    bool changeText(ui::TextField& field, ui::TextRange range, const std::string& replacement);
    void returnPressed(ui::TextField& field);
    void validate();
    void failure();
    void shakeBoxes(Panel& panel);
    void notSaved();
    void moveToPanel(uint64_t index);
    void clearPanel(Panel& panel);
    void setWarning(const std::string& key, bool tall);
    void dismiss();
    bool smallGeometry() const { return m_isSmallLandscape; }

    Mode m_mode;
    std::vector<Panel> m_panels;
    std::shared_ptr<FieldDelegate> m_fieldDelegate;
    std::shared_ptr<ui::Label> m_passcodeConfirmationWarningLabel;
    std::shared_ptr<ui::View> m_failedAttemptsView;
    std::shared_ptr<ui::Label> m_failedAttemptsLabel;
    int64_t m_failedAttemptsCount = 0;
    uint64_t m_currentPanel = 0;
    bool m_passcodeLockOn = false;
    bool m_eraseData = false;
    bool m_shouldReleaseFirstResponser = false;
    bool m_isSmallLandscape = false;
    bool m_lockedOut = false;
    bool m_built = false;
    bool m_done = false;
};

// The passcode settings list: turn the lock on or off, change the passcode. Each row opens the
// passcode screen in the matching mode; when that screen changes the settings, the list reloads
// and raises on_settings_changed (the More screen listens).
#pragma once

#include "app/passcode/VqPasscodeViewController.h"
#include "platform/ui/kit/TableViewController.h"

#include <functional>

class VqPasscodeSettingsViewController : public ui::TableViewController {
protected:
    VqPasscodeSettingsViewController();

public:

    // Notification (optional): the passcode screen changed the settings and the list has reloaded.
    std::function<void(VqPasscodeSettingsViewController&)> on_settings_changed;
    bool passcodeLockOn() const { return m_passcodeLockOn; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    double heightForHeader(ui::TableView&, int) override { return 1; }
    std::optional<ui::IndexPath> willSelectRow(ui::TableView&, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView&, ui::IndexPath ip) override;

    // The presented passcode screen changed the settings.
    void didSettingsChanged(VqPasscodeViewController&);

    // The passcode screen this list presented last (for tests), or null.
    std::shared_ptr<VqPasscodeViewController> presentedPasscodeScreen() const { return m_passcodeScreen.lock(); }

private:
    void readFlags();
    void presentPasscode(VqPasscodeViewController::Mode mode);

    bool m_passcodeLockOn = false;
    bool m_eraseDataOn = false;
    std::weak_ptr<VqPasscodeViewController> m_passcodeScreen;
};

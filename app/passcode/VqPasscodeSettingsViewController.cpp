/*
 * Shows a two-row grouped table for the passcode settings and opens the passcode screen modally in
 * the mode each row calls for. The lock and erase flags are copied from VqPasscodeLock into
 * members before each appearance and after the passcode screen reports a change. cellForRow and
 * didSelectRow go only by those copies. The presented screen reports back through a callback that
 * holds a weak reference, and the list then passes the change on through its own
 * on_settings_changed.
 */
#include "app/passcode/VqPasscodeSettingsViewController.h"
#include "platform/ui/Make.h"

#include "app/passcode/VqPasscodeLock.h"
#include "base/BackButton.h"
#include "base/Common.h"
#include "platform/ui/kit/NavigationController.h"

VqPasscodeSettingsViewController::VqPasscodeSettingsViewController()
    : ui::TableViewController(ui::TableStyle::Grouped) {
    setSupportedOrientations(ui::kOrientationPortrait);
}

void VqPasscodeSettingsViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    setTitle(Common::LocalizedString("tab_password"));
    setLeftBarButtonItem(shell::backButtonItem(*this));
}

void VqPasscodeSettingsViewController::readFlags() {
    auto& lock = VqPasscodeLock::sharedLock();
    m_passcodeLockOn = lock.isPasscodeRequired();
    m_eraseDataOn = lock.isEraseDataOn();
}

void VqPasscodeSettingsViewController::viewWillAppear(bool animated) {
    // Flags are read before the reload so the rows match what the keychain holds now.
    readFlags();
    ui::TableViewController::viewWillAppear(animated);
    tableView().reloadData();
}

int VqPasscodeSettingsViewController::numberOfRows(ui::TableView&, int) {
    // Every section gets the same two rows: row 0 toggles the lock, row 1 changes the passcode.
    return 2;
}

std::shared_ptr<ui::TableViewCell> VqPasscodeSettingsViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
    auto cell = ui::make<ui::TableViewCell>(ui::CellStyle::Default);
    cell->textLabel().setTextAlignment(ui::TextAlignment::Center);
    if (ip.row == 0) {
        // The row names the action, not the state: with the lock on it offers "password_off".
        cell->textLabel().setText(Common::LocalizedString(m_passcodeLockOn ? "password_off" : "password_on"));
    } else {
        cell->textLabel().setText(Common::LocalizedString("password_change"));
        // With the lock off, the change row is greyed and shows no highlight; didSelectRow also
        // ignores taps on it.
        if (!m_passcodeLockOn) {
            cell->textLabel().setTextColor(ui::Color::gray());
            cell->setSelectionStyle(ui::CellSelectionStyle::None);
        }
    }
    return cell;
}

std::optional<ui::IndexPath> VqPasscodeSettingsViewController::willSelectRow(ui::TableView&, ui::IndexPath ip) {
    // Every row, the greyed one included, may be selected; didSelectRow decides what a tap does.
    return ip;
}

void VqPasscodeSettingsViewController::didSelectRow(ui::TableView& table, ui::IndexPath ip) {
    if (ip.row == 0) {
        // Lock on opens TurnOff, which asks for the current code; lock off opens Set.
        presentPasscode(m_passcodeLockOn ? VqPasscodeViewController::Mode::TurnOff : VqPasscodeViewController::Mode::Set);
    } else if (m_passcodeLockOn) {
        presentPasscode(VqPasscodeViewController::Mode::Change);
    }
    // Deselection runs for every tap, including the ignored one on the greyed row.
    table.deselectRow(ip, true);
}

void VqPasscodeSettingsViewController::presentPasscode(VqPasscodeViewController::Mode mode) {
    auto screen = ui::make<VqPasscodeViewController>(mode);
    // A weak reference keeps the screen's callback from holding the list alive; a change reported
    // after the list is gone is dropped.
    std::weak_ptr<ViewController> weak = weak_from_this();
    screen->on_settings_changed = [weak](VqPasscodeViewController& changed) {
        // The cast relies on weak_from_this returning this same list object.
        if (auto self = std::static_pointer_cast<VqPasscodeSettingsViewController>(weak.lock()))
            self->didSettingsChanged(changed);
    };
    auto nav = ui::make<ui::NavigationController>(screen);
    if (auto* own = navigationController()) {
        // The modal bar copies the list's bar look so the presented screen matches it.
        nav->navigationBar().setTintColor(own->navigationBar().tintColor());
        nav->navigationBar().setTranslucent(own->navigationBar().isTranslucent());
        nav->navigationBar().setBarStyle(own->navigationBar().barStyle());
        nav->navigationBar().setBackgroundImage(own->navigationBar().backgroundImage());
        nav->navigationBar().setTitleColor(own->navigationBar().titleColor());
        // Only a weak reference is kept, for presentedPasscodeScreen; the new navigation
        // controller holds the screen.
        m_passcodeScreen = screen;
        own->presentViewController(nav, true);
    } else {
        m_passcodeScreen = screen;
        // Without a navigation controller of its own, the list presents the screen itself.
        presentViewController(nav, true);
    }
}

void VqPasscodeSettingsViewController::didSettingsChanged(VqPasscodeViewController&) {
    // The flags are re-read from the lock rather than taken from the screen.
    readFlags();
    tableView().reloadData();
    if (on_settings_changed) on_settings_changed(*this);
}

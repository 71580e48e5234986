// The More tab: five rows that open the media library, the cloud account, the settings, the help
// text and the passcode settings (whose row shows whether the lock is on).
#pragma once

#include "app/passcode/VqPasscodeSettingsViewController.h"
#include "base/ScreenDirectory.h"
#include "platform/ui/kit/TableViewController.h"

class MoreViewController : public ui::TableViewController {
protected:
    // `directory`: where the media library, the cloud account screen and the help screen come from
    // (none: the shell's stand-ins, and a help screen that knows no server address).
    explicit MoreViewController(std::shared_ptr<const ScreenDirectory> directory = nullptr);

public:

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView&, ui::IndexPath ip) override;

    // The passcode settings changed: the passcode row shows the new state.
    void didSettingsChanged(VqPasscodeSettingsViewController&);

    static constexpr int kRows = 5;

private:
    std::shared_ptr<const ScreenDirectory> m_directory;
    std::weak_ptr<ui::TableView> m_tvMoreView;
};

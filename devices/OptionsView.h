// The device options menu: seven rows for one device (modify, delete, favourite, push on or off,
// mosaic, remote keypad, settings) that slide up from the bottom of the screen over a dimmed
// backdrop. The favourite and push rows are drawn faded, with the reason beside the title, when
// they do not apply to the list, and so are the mosaic and keypad rows when the device has neither
// (a standard camera); they can still be tapped. A tap on a row tells on_select_row (row, device
// position) and the owner hides the menu.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TableViewCell.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class OptionsView : public ui::View, public ui::TableViewDataSource {
public:
    enum Row { Modify = 0, Delete, Favor, Push, Multiview, Remote, Setting, RowCount };
    std::string className() const override { return "OptionsView"; }

    // Notification (optional): a row was tapped: the row (the option code) and the device position of the opening.
    std::function<void(OptionsView&, int row, int devIndex)> on_select_row;

    // Fills the rows (the push row starts as "home_options_onPush") and hides the menu.
    void initOptionsView();
    // Shows the menu for the device at that position, sliding the list up from below the screen.
    void showOptionsView(int devIndex);
    // Slides the list down and hides the menu.
    void btnHideAction();
    void showAlarmPushText(bool onText);
    void showAlarmPushEnable(bool on);
    void showFavorEnable(bool on);
    // Whether the device has a mosaic and a remote keypad of its own.
    void showDeviceAbilities(bool mosaic, bool keypad, bool settings = true);

    bool isShown() const { return !isHidden(); }
    int devIndex() const { return m_devIndex; }
    const std::string& titleKey(int row) const { return m_labelsArray[size_t(row)]; }
    // The text key that a faded row shows to say why it does not apply; empty for other rows.
    std::string reasonKey(int row) const;
    bool isPushEnable() const { return m_isPushEnable; }
    bool isFavorEnable() const { return m_isFavorEnable; }
    bool isMosaicEnable() const { return m_isMosaicEnable; }
    bool isKeypadEnable() const { return m_isKeypadEnable; }
    bool isSettingsEnable() const { return m_isSettingsEnable; }
    ui::TableView* tableView() const { return m_tableView.get(); }

    int numberOfRows(ui::TableView&, int) override { return RowCount; }
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;

    static constexpr double kRowHeight = 44;

protected:
    explicit OptionsView(const ui::Rect& frame);

private:
    double offscreenY() const;

    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::Button> m_backdrop;
    ui::Rect m_tableFrame;
    std::vector<std::string> m_imagesArray;
    std::vector<std::string> m_labelsArray;
    int m_devIndex = 0;
    bool m_isPushEnable = false;
    bool m_isFavorEnable = true;
    bool m_isMosaicEnable = true;
    bool m_isKeypadEnable = true;
    bool m_isSettingsEnable = true;
    bool m_hiding = false;
};

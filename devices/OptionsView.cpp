/*
 * Builds a bottom-sheet menu out of two subviews: a dimmed button covering the whole view, which
 * hides the menu when tapped, and a non-scrolling table sized to fit every row, with the menu as
 * its own data source. initOptionsView must run once before showOptionsView; it fills the image
 * and title key arrays, which are indexed by Row, and hides the view. showOptionsView stores the
 * device position and slides the table up from offscreenY; btnHideAction slides it back and hides
 * the view when the animation completes. The enable setters and showAlarmPushText change state and
 * then reload the table, so cellForRow redraws each row's alpha and reason text.
 */
#include "devices/OptionsView.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"

using namespace ui;

OptionsView::OptionsView(const Rect& frame) : View(frame) {}

void OptionsView::initOptionsView() {
    const Rect b = bounds();
    m_backdrop = ui::make<Button>(Rect{0, 0, b.size.width, b.size.height});
    m_backdrop->setBackgroundColor(Color{0, 0, 0, 0.45});
    m_backdrop->setAccessibilityLabel("optionsBackdrop");
    // The backdrop and table handlers capture this weak pointer, so the subviews the menu owns do
    // not keep the menu alive.
    std::weak_ptr<View> weak = weak_from_this();
    m_backdrop->addTarget([weak](Control&) {
        if (auto s = std::static_pointer_cast<OptionsView>(weak.lock())) s->btnHideAction();
    }, kTouchUpInside);
    addSubview(m_backdrop);

    // With kRowHeight 44 and RowCount 7, h is 308, so on a view 480 high the table spans y 172 to
    // 480.
    const double h = kRowHeight * int(RowCount);
    m_tableFrame = Rect{0, b.size.height - h, b.size.width, h};
    m_tableView = ui::make<TableView>(m_tableFrame);
    m_tableView->setRowHeight(kRowHeight);
    m_tableView->setScrollEnabled(false);
    m_tableView->setAccessibilityLabel("optionsTable");
    // shared_from_this needs the menu to be held by a shared_ptr already when initOptionsView
    // runs.
    m_tableView->setDataSource(std::static_pointer_cast<TableViewDataSource>(
        std::static_pointer_cast<OptionsView>(shared_from_this())));
    m_tableView->on_select_row = [weak](TableView& t, IndexPath ip) {
        // The row is deselected at once; hiding the menu is left to the receiver of on_select_row,
        // which gets the position stored by showOptionsView.
        t.deselectRow(ip, false);
        auto s = std::static_pointer_cast<OptionsView>(weak.lock());
        if (s && s->on_select_row) s->on_select_row(*s, ip.row, s->m_devIndex);
    };
    addSubview(m_tableView);

    // Both arrays follow the Row order, so they must change together with the enum; the Push title
    // is swapped later by showAlarmPushText.
    m_imagesArray = {"home_options_modify", "home_options_delete", "home_options_favor", "home_options_push",
                     "home_options_multiview", "home_options_remote", "home_options_setting"};
    m_labelsArray = {"home_options_modify", "home_options_delete", "home_options_favor", "home_options_onPush",
                     "home_options_multiview", "home_options_remote", "home_options_setting"};
    setHidden(true);
}

// At the view's full height, the table's top edge sits at the bottom of the view.
double OptionsView::offscreenY() const { return bounds().size.height; }

std::shared_ptr<TableViewCell> OptionsView::cellForRow(TableView& table, IndexPath ip) {
    auto cell = table.dequeueReusableCell("OptionsViewCell");
    if (!cell) cell = ui::make<TableViewCell>(CellStyle::Value1, "OptionsViewCell");
    cell->setSelectionStyle(CellSelectionStyle::None);
    const int row = ip.row;
    // A row outside the enum gets an unfilled cell rather than indexing past the arrays.
    if (row < 0 || row >= RowCount) return cell;
    cell->imageView().setImage(Image::named(m_imagesArray[size_t(row)]));
    cell->textLabel().setText(rt::localizedString(m_labelsArray[size_t(row)]));
    cell->textLabel().setFont(systemFont(14));
    cell->textLabel().setTextColor(Color{0.38, 0.38, 0.38, 1});
    // Modify and Delete are always opaque; every other row drops to 0.5 when its flag is off.
    double alpha = 1.0;
    if (row == Favor) alpha = m_isFavorEnable ? 1.0 : 0.5;
    if (row == Push) alpha = m_isPushEnable ? 1.0 : 0.5;
    if (row == Multiview) alpha = m_isMosaicEnable ? 1.0 : 0.5;
    if (row == Remote) alpha = m_isKeypadEnable ? 1.0 : 0.5;
    if (row == Setting) alpha = m_isSettingsEnable ? 1.0 : 0.5;
    cell->imageView().setAlpha(alpha);
    cell->textLabel().setAlpha(alpha);
    // A faded row says why it does not apply to this list or this device.
    if (Label* detail = cell->detailTextLabel()) {
        const std::string reason = reasonKey(row);
        detail->setText(reason.empty() ? std::string() : rt::localizedString(reason));
        detail->setFont(systemFont(11));
    }
    cell->setAccessibilityLabel(m_labelsArray[size_t(row)]);
    return cell;
}

// Example: Multiview with m_isMosaicEnable false gives "home_options_recordersOnly"; Modify and
// Delete always give an empty key.
std::string OptionsView::reasonKey(int row) const {
    if (row == Favor && !m_isFavorEnable) return "home_options_localOnly";
    if (row == Push && !m_isPushEnable) return "home_options_cloudOnly";
    if ((row == Multiview && !m_isMosaicEnable) || (row == Remote && !m_isKeypadEnable)) return "home_options_recordersOnly";
    if (row == Setting && !m_isSettingsEnable) return "home_options_streamOnly";
    return {};
}

void OptionsView::showOptionsView(int devIndex) {
    m_devIndex = devIndex;
    // Clearing m_hiding makes the completion of a hide that is still animating skip setHidden, so
    // this show is not undone.
    m_hiding = false;
    if (auto* parent = superview()) parent->bringSubviewToFront(this);
    // The table is moved below the view before unhiding, so it never shows at its final place
    // before the slide.
    Rect start = m_tableFrame;
    start.origin.y = offscreenY();
    m_tableView->setFrame(start);
    setHidden(false);
    m_tableView->reloadData();
    const Rect shown = m_tableFrame;
    std::weak_ptr<View> weak = weak_from_this();
    Animation::animate(0.25, [weak, shown] {
        if (auto s = std::static_pointer_cast<OptionsView>(weak.lock())) s->m_tableView->setFrame(shown);
    });
}

void OptionsView::btnHideAction() {
    // Repeated taps during a hide, or a hide while hidden, do nothing.
    if (isHidden() || m_hiding) return;
    m_hiding = true;
    Rect gone = m_tableFrame;
    gone.origin.y = offscreenY();
    std::weak_ptr<View> weak = weak_from_this();
    Animation::animate(
        0.25,
        [weak, gone] {
            if (auto s = std::static_pointer_cast<OptionsView>(weak.lock())) s->m_tableView->setFrame(gone);
        },
        [weak](bool) {
            auto s = std::static_pointer_cast<OptionsView>(weak.lock());
            // Only hides if no show came in meanwhile.
            if (s && s->m_hiding) {
                s->m_hiding = false;
                s->setHidden(true);
            }
        });
}

void OptionsView::showAlarmPushText(bool onText) {
    // The new title appears only after the reload that follows.
    m_labelsArray[Push] = onText ? "home_options_onPush" : "home_options_offPush";
    if (m_tableView) m_tableView->reloadData();
}

void OptionsView::showAlarmPushEnable(bool on) {
    m_isPushEnable = on;
    if (m_tableView) m_tableView->reloadData();
}

void OptionsView::showFavorEnable(bool on) {
    m_isFavorEnable = on;
    if (m_tableView) m_tableView->reloadData();
}

void OptionsView::showDeviceAbilities(bool mosaic, bool keypad, bool settings) {
    m_isMosaicEnable = mosaic;
    m_isKeypadEnable = keypad;
    m_isSettingsEnable = settings;
    if (m_tableView) m_tableView->reloadData();
}

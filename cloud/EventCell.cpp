/*
 * A table cell for one alarm event, whose views come from the "EventCell" layout resource. Any
 * view the resource lacks is replaced by an empty one, so every member can be dereferenced.
 * `showEvent` or `showTexts` fill the texts. `placeForRowHeight` pins the buttons to the row's
 * bottom. `showPicture` accepts a fetched picture only while the cell still shows the same event.
 * Button and picture taps go out through the `on_*` callbacks with the cell's current `indexPath`.
 */
#include "cloud/EventCell.h"

#include "cloud/EventCenterText.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/Make.h"

EventCell::EventCell() : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
    outlet("alarmTitle", &m_alarmTitle);
    outlet("detailTitle", &m_detailTitle);
    outlet("svImageViews", &m_svImageViews);
    outlet("alarmImage1", &m_alarmImage1);
    outlet("btnShare", &m_btnShare);
    outlet("btnHide", &m_btnHide);
    outlet("btnDelete", &m_btnDelete);
    outlet("unreadImage", &m_unreadImage);
    // A tap is dropped when no handler is set or after `disableButtons`. `indexPath` is read at
    // tap time, so a reused cell reports its current row.
    auto send = [this](std::function<void(EventCell&, ui::IndexPath)>& fn) {
        if (fn && !m_buttonsOff) fn(*this, indexPath);
    };
    action("btnShareAction:", [this, send](ui::View&) mutable { send(on_share); });
    action("btnHideAction:", [this, send](ui::View&) mutable { send(on_hide); });
    action("btnDeleteAction:", [this, send](ui::View&) mutable { send(on_delete); });
    setSelectionStyle(ui::CellSelectionStyle::None);

    // Outlets and actions must be registered before this load, so the loader can fill and wire
    // them; object 0 is the cell's root view.
    auto loaded = ui::Layout::load("EventCell", this);
    m_layoutError = loaded.error;
    m_root = loaded.object(0);
    // If any view is missing, the cell still works: an error text is recorded only when the loader
    // gave none, and each null member gets a fresh empty view.
    if (!m_root || !m_alarmTitle || !m_detailTitle || !m_svImageViews || !m_alarmImage1 || !m_btnShare ||
        !m_btnHide || !m_btnDelete || !m_unreadImage) {
        if (m_layoutError.empty()) m_layoutError = "EventCell: views missing";
        // Stand-ins so that a broken resource shows an empty row instead of crashing.
        if (!m_root) m_root = ui::make<ui::View>();
        if (!m_alarmTitle) m_alarmTitle = ui::make<ui::Label>();
        if (!m_detailTitle) m_detailTitle = ui::make<ui::Label>();
        if (!m_svImageViews) m_svImageViews = ui::make<ui::ScrollView>();
        if (!m_alarmImage1) m_alarmImage1 = ui::make<ui::ImageView>();
        if (!m_btnShare) m_btnShare = ui::make<ui::Button>();
        if (!m_btnHide) m_btnHide = ui::make<ui::Button>();
        if (!m_btnDelete) m_btnDelete = ui::make<ui::Button>();
        if (!m_unreadImage) m_unreadImage = ui::make<ui::ImageView>();
    }
    contentView().addSubview(m_root);

    m_btnShare->setTitle(rt::localizedString("alarmPush_button_share"));
    m_btnHide->setTitle(rt::localizedString("alarmPush_button_hide"));
    // The selected state shows "show": `setPictureHidden` selects the button while the picture is
    // hidden.
    m_btnHide->setTitle(rt::localizedString("alarmPush_button_show"), ui::kStateSelected);
    m_btnDelete->setTitle(rt::localizedString("alarmPush_button_delete"));

    // One recogniser on the picture for the cell's whole life; it reads the row at tap time.
    m_alarmImage1->setUserInteractionEnabled(true);
    // The recogniser belongs to the image view, which the cell owns, so capturing `this` does not
    // outlive the cell.
    m_alarmImage1->addGestureRecognizer(ui::make<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) {
        if (on_picture) on_picture(*this, indexPath);
    }));
}

void EventCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    placeForRowHeight(contentView().bounds().size.height);
}

void EventCell::placeForRowHeight(double height) {
    // Before the content view has been laid out its width is 0, so 320 is used. The buttons sit at
    // x 12, 115 and 218, each 90 wide, with 13-point gaps.
    double width = contentView().bounds().size.width > 0 ? contentView().bounds().size.width : 320;
    m_root->setFrame({0, 0, width, height});
    // The buttons stay at the bottom of the row, whether the picture shows (203) or not (96).
    double y = height - 38;
    m_btnShare->setFrame({12, y, 90, 30});
    m_btnHide->setFrame({115, y, 90, 30});
    m_btnDelete->setFrame({218, y, 90, 30});
}

void EventCell::prepareForReuse() {
    // Clearing the event lets the controller's same-event check see a new event and fetch its
    // picture again; a late picture for the old event is then refused.
    m_event.reset();
    m_alarmImage1->setImage(ui::Image());
}

void EventCell::showTexts(const std::string& title, const std::string& detail, int medianum) {
    m_alarmTitle->setText(title);
    m_detailTitle->setText(detail);
    // With no media there is no picture to hide or show, so the hide button disappears.
    m_btnHide->setHidden(medianum <= 0);
    m_svImageViews->setFrame(eventcentre::stripFrame(medianum));
    m_alarmImage1->setImage(ui::Image());
    m_unreadImage->setHidden(true);
    // The strip frame changed, so layout runs again to replace the buttons for the current height.
    setNeedsLayout();
}

void EventCell::showEvent(const AlarmEventRecordPtr& event, bool pictureHidden, const std::string& deviceName) {
    m_event = event;
    // A null event clears the cell's event but leaves the previous texts as they were.
    if (!event) return;
    showTexts(eventcentre::alarmTitle(event->alarmtype()),
              eventcentre::detailLine(event->alarmtime(), event->devicesn(), event->channel(), event->alarmtype(),
                                      deviceName),
              event->medianum());
    setPictureHidden(pictureHidden);
    m_unreadImage->setHidden(event->isRead());
}

bool EventCell::showPicture(const AlarmEventRecordPtr& event, const rt::Image& picture) {
    // Events are compared by pointer, not by content: a reloaded copy of the same event does not
    // match.
    if (!event || event != m_event) return false;
    m_alarmImage1->setImage(ui::Image(picture));
    return true;
}

void EventCell::setPictureHidden(bool hidden) {
    m_alarmImage1->setHidden(hidden);
    m_svImageViews->setHidden(hidden); // the row is 96 high then: the strip would cover the buttons
    m_btnHide->setSelected(hidden);
}

// The flag is what stops the taps; the 0.5 alpha only shows it.
void EventCell::disableButtons() {
    m_buttonsOff = true;
    for (auto* b : {m_btnShare.get(), m_btnHide.get(), m_btnDelete.get()}) b->setAlpha(0.5);
}

// One row of the event lists: the alarm's title, its line with local time, device and channel,
// the event's last picture in a strip, an unread mark and three buttons (share, hide or show the
// picture, delete). Its views come from the layout resource "EventCell". The buttons' taps go out
// through on_share, on_hide and on_delete with the cell and the row it shows.
//
// A cell is reused for other rows: event() names the event it shows now, so a picture fetched
// for an earlier event is not put on it (showPicture checks).
#pragma once

#include "cloud/AlarmEventRecord.h"

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TableViewCell.h"

#include <functional>
#include <memory>
#include <string>

class EventCell : public ui::TableViewCell, public ui::LayoutOwner {
public:
    static constexpr const char* kReuseIdentifier = "EventCell";

    // Notifications (optional; a button without a handler does nothing): the row's Share, Hide and
    // Delete buttons, with the row the cell shows at that moment.
    std::function<void(EventCell&, ui::IndexPath)> on_share;
    std::function<void(EventCell&, ui::IndexPath)> on_hide;
    std::function<void(EventCell&, ui::IndexPath)> on_delete;
    // Notification (optional): a tap on the picture, with the row the cell shows at that moment.
    std::function<void(EventCell&, ui::IndexPath)> on_picture;

    ui::IndexPath indexPath;

    std::string className() const override { return "EventCell"; }
    const std::string& layoutError() const { return m_layoutError; }

    // Fills the views from an event: title, detail line (naming the device by `deviceName` where the
    // device list knows one), strip, hide button, unread mark. The picture is cleared until
    // showPicture brings it.
    void showEvent(const AlarmEventRecordPtr& event, bool pictureHidden, const std::string& deviceName = {});
    // The texts and counts of a push payload (no unread mark, no hidden state).
    void showTexts(const std::string& title, const std::string& detail, int medianum);
    // Puts the picture on the cell when it still shows `event`; false otherwise.
    bool showPicture(const AlarmEventRecordPtr& event, const rt::Image& picture);
    const AlarmEventRecordPtr& event() const { return m_event; }
    // Names what the cell shows without changing its texts (the push list's rows).
    void showEventToken(const AlarmEventRecordPtr& token) { m_event = token; }
    void setPictureHidden(bool hidden);
    // Dims the three buttons and stops them (the push list's rows).
    void disableButtons();

    ui::Label& alarmTitle() { return *m_alarmTitle; }
    ui::Label& detailTitle() { return *m_detailTitle; }
    ui::ScrollView& svImageViews() { return *m_svImageViews; }
    ui::ImageView& alarmImage1() { return *m_alarmImage1; }
    ui::Button& btnShare() { return *m_btnShare; }
    ui::Button& btnHide() { return *m_btnHide; }
    ui::Button& btnDelete() { return *m_btnDelete; }
    ui::ImageView& unreadImage() { return *m_unreadImage; }

    // Places the buttons at the bottom of a row of that height at once (the row's height changes
    // with the hidden state before the table lays the cell out again).
    void placeForRowHeight(double height);

    void layoutSubviews() override;
    void prepareForReuse() override;

protected:
    EventCell();

private:
    std::string m_layoutError;
    std::shared_ptr<ui::View> m_root;
    std::shared_ptr<ui::Label> m_alarmTitle, m_detailTitle;
    std::shared_ptr<ui::ScrollView> m_svImageViews;
    std::shared_ptr<ui::ImageView> m_alarmImage1, m_unreadImage;
    std::shared_ptr<ui::Button> m_btnShare, m_btnHide, m_btnDelete;
    AlarmEventRecordPtr m_event;
    bool m_buttonsOff = false;
};

/*
 * Runs the LAN search screen. viewDidLoad registers this screen as m_qxkry's broadcast delegate
 * and starts the search. Answers arrive on another thread through the did… callbacks, which copy
 * them into a TCPDev and post them to the main queue. There addAnswer filters them into m_devices
 * and reloads the table. m_listening is the shared gate: once stopSearch clears it, queued answers
 * and failure notes are dropped. A picked row stops the search, goes out through on_device_found
 * or on_onvif_found, and pops the screen.
 */
#include "devices/BroadcastViewController.h"

#include "cloud/AccountUi.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableViewCell.h"

#include <algorithm>

using namespace ui;

namespace {
// Rows beyond this are not listed: a flood of answers cannot grow the list without bound.
constexpr size_t kMaxDevices = 256;
// A camera's name is shown up to this many bytes.
constexpr size_t kMaxName = 64;
}

BroadcastViewController::BroadcastViewController(qxkry* sdk) : ViewController("BroadcastViewController") {
    m_qxkry = sdk;
    outlet("devicesTableView", &m_table);
    setShouldAutorotate(false);
    setSupportedOrientations(kOrientationPortrait);
}

BroadcastViewController::~BroadcastViewController() {
    // Whatever way the screen went, no answer reaches it afterwards.
    if (m_listening) m_qxkry->setDelegate_broadcast(nullptr);
}

void BroadcastViewController::viewDidLoad() {
    setTitle(rt::localizedString("searchDev"));
    // Weak captures keep the closures stored on the bar button and the table from holding this
    // screen alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    setLeftBarButtonItem(account::barButton("navi_back.png", "back", [weak] {
        if (auto s = std::static_pointer_cast<BroadcastViewController>(weak.lock())) s->back();
    }, ui::KeyEquivalent::Escape));
    // shared_from_this needs this screen to be owned by a shared_ptr already; otherwise it throws
    // std::bad_weak_ptr.
    auto self = std::static_pointer_cast<BroadcastViewController>(shared_from_this());
    if (auto t = m_table.lock()) {
        t->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
        t->setEmptyText(rt::localizedString("lanSearch_noAnswer"));
        t->on_select_row = [weak](TableView&, IndexPath ip) {
            if (auto s = std::static_pointer_cast<BroadcastViewController>(weak.lock())) s->pick(ip.row);
        };
    }
    // A screen that loads again starts from an empty list rather than showing a previous search's
    // rows.
    m_devices.clear();
    // The delegate and m_listening are set before the search starts, so an answer arriving at once
    // is kept. noteNotSent below also returns early unless m_listening is already true.
    m_qxkry->setDelegate_broadcast(this);
    m_listening = true;
    // Starting and stopping the search only opens or closes a socket and wakes its thread: both
    // run here, so a stop can never overtake the start.
    if (m_qxkry->broadcast_startSearchDevices() != 1) noteNotSent(true);
    // An empty list shows the table's empty text (and the note, if the start failed).
    if (auto t = m_table.lock()) t->reloadData();
}

void BroadcastViewController::didReceivedTCPDeviceIP(qxkry*, const std::string& ip, int port) {
    // The list belongs to the main thread: the answer is appended there.
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The TCPDev is built here, on the receiving thread, and copied into the closure, so nothing
    // posted refers to the caller's strings.
    TCPDev dev{ip, port, false, {}};
    rt::dispatch_async(rt::mainQueue(), [weak, dev] {
        if (auto s = std::static_pointer_cast<BroadcastViewController>(weak.lock())) s->addAnswer(dev);
    });
}

void BroadcastViewController::didReceivedOnvifCamera(qxkry*, const std::string& name, const std::string& host, int port) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The name is cut to kMaxName bytes, so a 100-byte name keeps its first 64. Any byte below
    // 0x20 then becomes a space, so "Cam\nA" shows as "Cam A" on one line of the cell.
    TCPDev dev{host, port, true, name.substr(0, kMaxName)};
    for (char& c : dev.name)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    rt::dispatch_async(rt::mainQueue(), [weak, dev] {
        if (auto s = std::static_pointer_cast<BroadcastViewController>(weak.lock())) s->addAnswer(dev);
    });
}

// The reason text is not used; the failure only marks the cameras' search as not sent.
void BroadcastViewController::didFailOnvifSearch(qxkry*, const std::string&) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    rt::dispatch_async(rt::mainQueue(), [weak] {
        if (auto s = std::static_pointer_cast<BroadcastViewController>(weak.lock())) s->noteNotSent(false);
    });
}

// Both flags can end up set. The label is built once, at the table's width, and its text is
// rebuilt from both flags on each call, so a second failure adds a line rather than replacing the
// first.
void BroadcastViewController::noteNotSent(bool recorders) {
    if (!m_listening) return;
    (recorders ? m_recordersNotSent : m_camerasNotSent) = true;
    auto t = m_table.lock();
    // The flag is set before this check, so notSentNote still reports the failure when there is no
    // table.
    if (!t) return;
    if (!m_note) {
        m_note = ui::make<ui::Label>(ui::Rect(0, 0, t->bounds().width(), 64));
        m_note->setNumberOfLines(0);
        m_note->setTextAlignment(ui::TextAlignment::Center);
        m_note->setFont(ui::systemFont(13));
        m_note->setTextColor(ui::Color::fromRGB255(0xB0, 0x30, 0x20));
        m_note->setBackgroundColor(ui::Color::fromRGB255(0xFF, 0xF4, 0xE5));
        m_note->setAccessibilityLabel("lanSearch_notSent");
    }
    m_note->setText(notSentNote());
    t->setTableHeaderView(m_note);
}

// With both flags set, the recorders' text, a newline and the cameras' text; with only the
// cameras' flag, the cameras' text with no leading newline; with neither, "".
std::string BroadcastViewController::notSentNote() const {
    std::string note;
    if (m_recordersNotSent) note = rt::localizedString("lanSearch_recordersNotSent");
    if (m_camerasNotSent) note += (note.empty() ? "" : "\n") + rt::localizedString("lanSearch_camerasNotSent");
    return note;
}

void BroadcastViewController::addAnswer(TCPDev dev) {
    if (!m_listening) return;
    // A row needs an address and a port from 1 to 65535; an answer with port 0 or 70000 is
    // dropped.
    if (dev.ipaddr.empty() || dev.port <= 0 || dev.port > 65535) return;
    // Equality ignores the name, so a camera that answers twice under different names keeps its
    // first row and its first name.
    if (std::find(m_devices.begin(), m_devices.end(), dev) != m_devices.end()) return;
    // Past kMaxDevices rows, new answers are dropped and the list no longer grows.
    if (m_devices.size() >= kMaxDevices) return;
    m_devices.push_back(std::move(dev));
    if (auto t = m_table.lock()) t->reloadData();
}

// A new cell is made for every row, not dequeued. A row outside m_devices gets a blank cell
// instead of reading past the vector.
std::shared_ptr<TableViewCell> BroadcastViewController::cellForRow(TableView&, IndexPath ip) {
    auto cell = ui::make<TableViewCell>(CellStyle::Subtitle, "cellIdentifier");
    cell->setSelectionStyle(CellSelectionStyle::None);
    if (ip.row < 0 || size_t(ip.row) >= m_devices.size()) return cell;
    const TCPDev& d = m_devices[size_t(ip.row)];
    if (d.onvif) {
        // A camera without a name is titled by its address.
        cell->textLabel().setText(rt::localizedString("onvif") + " " + (d.name.empty() ? d.ipaddr : d.name));
        if (auto* detail = cell->detailTextLabel())
            detail->setText(rt::localizedString("ipLabel") + " " + d.ipaddr + "  " + rt::localizedString("portLabel") +
                            " " + std::to_string(d.port));
        // The "onvif " and "lan " prefixes tell the two kinds apart when rows have the same
        // address and port.
        cell->setAccessibilityLabel("onvif " + d.ipaddr + ":" + std::to_string(d.port));
        return cell;
    }
    cell->textLabel().setText(rt::localizedString("ipLabel") + " " + d.ipaddr);
    if (auto* detail = cell->detailTextLabel()) detail->setText(rt::localizedString("portLabel") + " " + std::to_string(d.port));
    cell->setAccessibilityLabel("lan " + d.ipaddr + ":" + std::to_string(d.port));
    return cell;
}

// Guarded by m_listening, so back, pick and viewDidDisappear can all call it and only the first
// stops the search. Clearing the delegate first means no further callbacks reach this screen.
void BroadcastViewController::stopSearch() {
    if (!m_listening) return;
    m_listening = false;
    m_qxkry->setDelegate_broadcast(nullptr);
    m_qxkry->broadcast_stopSearchDevices();
}

void BroadcastViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    auto* nav = navigationController();
    // Disappearing because another screen was pushed on top leaves this one on the stack, and the
    // search keeps running. It stops only when this screen is gone from the stack, or when there
    // is no navigation controller.
    const bool stacked = nav && std::any_of(nav->viewControllers().begin(), nav->viewControllers().end(),
                                            [this](const Ptr& p) { return p.get() == this; });
    if (!stacked) stopSearch();
}

void BroadcastViewController::pick(int row) {
    if (row < 0 || size_t(row) >= m_devices.size()) return;
    // A copy, so the callbacks' arguments do not refer into m_devices.
    const TCPDev d = m_devices[size_t(row)];
    // Stopped before the callbacks run, so no answer is added once a device is picked.
    stopSearch();
    if (d.onvif) {
        // With no callback set for the row's kind, the pick only stops the search and pops the
        // screen.
        if (on_onvif_found) on_onvif_found(d.ipaddr, d.port, d.name);
    } else if (on_device_found) {
        on_device_found(d.ipaddr, d.port);
    }
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void BroadcastViewController::back() {
    stopSearch();
    if (auto* nav = navigationController()) nav->popViewController(true);
}

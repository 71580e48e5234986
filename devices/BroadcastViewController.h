// The LAN search screen: lists the recorders that answer the facade's LAN search and the ONVIF
// cameras that answer its WS-Discovery probe, one row per kind, address and port; a picked recorder
// goes out through on_device_found (the add-device screen fills its IP form with it), a picked
// camera through on_onvif_found (the ONVIF form). Each search runs on its own; one that could not
// be sent on this network (no route for the recorders' broadcast, or for the cameras' multicast)
// is said above the list.
#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One search answer; two are the same device when the kind, the address text and the port are equal.
struct TCPDev {
    std::string ipaddr;
    int port = 0;
    bool onvif = false; // an ONVIF camera (else a recorder)
    std::string name;   // an ONVIF camera's name, when it gave one
    bool operator==(const TCPDev& o) const { return ipaddr == o.ipaddr && port == o.port && onvif == o.onvif; }
};

class BroadcastViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public qxkryDelegate_broadcast {
public:
    ~BroadcastViewController() override;

    // Required (set by the screen that opens the search): the user picked a device's address and
    // port; raised just before the screen goes back.
    std::function<void(const std::string& ipaddr, int port)> on_device_found;
    // The user picked an ONVIF camera: its address, device service port and name.
    std::function<void(const std::string& host, int port, const std::string& name)> on_onvif_found;

    void back();
    // The row's device goes out through on_device_found, and the screen goes back.
    void pick(int row);

    const std::vector<TCPDev>& devices() const { return m_devices; }
    ui::TableView* devicesTableView() const { return m_table.lock().get(); }
    // The note above the list of the searches that could not be sent ("" when none).
    std::string notSentNote() const;

    // The facade's LAN answer, on its receiving thread: handed to the main queue.
    void didReceivedTCPDeviceIP(qxkry*, const std::string& ip, int port) override;
    void didReceivedOnvifCamera(qxkry*, const std::string& name, const std::string& host, int port) override;
    void didFailOnvifSearch(qxkry*, const std::string& why) override;

    int numberOfRows(ui::TableView&, int) override { return int(m_devices.size()); }
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;

protected:
    // `sdk`: the program's facade (the add screen hands on its own).
    explicit BroadcastViewController(qxkry* sdk);
    void viewDidLoad() override;
    // Taken off the navigation stack in any other way: the search stops too.
    void viewDidDisappear(bool animated) override;

private:
    void addAnswer(TCPDev dev);
    void stopSearch();
    // A search that could not be sent: the recorders' (or else the cameras') is noted above the list.
    void noteNotSent(bool recorders);

    qxkry* m_qxkry = nullptr;
    bool m_listening = false;
    std::vector<TCPDev> m_devices;
    std::weak_ptr<ui::TableView> m_table;
    bool m_recordersNotSent = false, m_camerasNotSent = false;
    std::shared_ptr<ui::Label> m_note;
};

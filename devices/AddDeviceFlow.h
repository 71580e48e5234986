// The work behind the add-device and modify-device screens' Save, apart from the screens: a
// record the form built goes in, states come out (checking, trying, registering, stored, or
// refused with the message to show). The add flow checks the record against the list it goes to
// (a name, a serial number, an address and port, a camera's stream address may each be there only
// once), connects the rendezvous client a UID needs, resolves a domain name, tries the login,
// adds the device to the cloud account for the cloud list, and stores it through the catalogue.
// The modify flow tries the changed record's login, changes it on the cloud account for the cloud
// list, rewrites its row (only while the row is still there) and has the facade's device made
// again from it.
//
// A flow runs on a worker (its steps block: the facade, the cloud, the stores) and tells its
// states there, in order; the last is Stored or Refused. What it asks of the facade and the cloud
// service is handed in as steps, so that it runs against stand-ins too.
#pragma once

#include "base/DeviceCatalogue.h"
#include "sdk/device/facade/qxkry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devflow {

struct SaveState {
    enum class Step { Checking, Trying, Registering, Stored, Refused };
    Step step = Step::Checking;
    // Refused: the string key of the alert to show; empty when the step that refused showed its
    // own (the trial login's alerts and offers).
    std::string messageKey;
    // Refused: the status the screen keeps as its last trial's (a domain that doesn't resolve);
    // 0 leaves it as the trial set it.
    int status = 0;
    // Stored: the record as stored (its row id, channel count, online mark).
    DeviceInfo record;
};
using StateHandler = std::function<void(const SaveState&)>;

// The first duplicate rule the new record breaks against a list: "addDev_alertMsg1" for a name,
// "addDev_alertMsg2" for a serial number, an address and port or a camera's stream address.
std::optional<std::string> duplicateMessage(const DeviceInfo& record, const std::vector<DeviceInfo>& list);

// The trial login of a record through the facade: false when it was refused (its alert already on
// its way); on success the record holds what the device said (channel count, online mark).
using TrialStep = std::function<bool(DeviceInfo& record)>;
// A request of the cloud service about a record, with the account's token and the record's kind
// (2 for one channel, else 1); 0 when accepted.
using CloudStep = std::function<int(const std::string& token, const DeviceInfo& record, int kind)>;

class AddDeviceFlow {
public:
    struct Steps {
        // The rendezvous client's state (2 offline, 3 not available) and its reconnect (0 failed).
        std::function<int()> p2pServerStatus;
        std::function<int()> p2pServerReconnect;
        // Whether a domain name resolves.
        std::function<bool(const std::string& domain)> resolves;
        TrialStep trial;
        // Adds the device to the cloud account (cloud list only); none: refused as no service.
        CloudStep addOnCloud;
    };
    AddDeviceFlow(std::shared_ptr<base::DeviceCatalogue> catalogue, base::DeviceListKind list, Steps steps);

    // Runs the save of `record`, telling `onState` each state; answers the last one.
    SaveState run(DeviceInfo record, const StateHandler& onState) const;

private:
    std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    base::DeviceListKind m_list;
    Steps m_steps;
};

class ModifyDeviceFlow {
public:
    struct Steps {
        TrialStep trial;
        // Changes the device on the cloud account (cloud list only); none: refused as no service.
        CloudStep updateOnCloud;
        // After the row was rewritten: the facade's device made again from the new record.
        std::function<void(const DeviceInfo& before, const DeviceInfo& after)> stored;
    };
    ModifyDeviceFlow(std::shared_ptr<base::DeviceCatalogue> catalogue, base::DeviceListKind list, Steps steps);

    // Runs the save of `edited` (the row `before` changed), telling `onState` each state.
    SaveState run(const DeviceInfo& before, DeviceInfo edited, const StateHandler& onState) const;

private:
    std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    base::DeviceListKind m_list;
    Steps m_steps;
};

} // namespace devflow

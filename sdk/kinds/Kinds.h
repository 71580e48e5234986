// The device kinds as the SDK holds them: each kind's descriptor (sdk/kinds/KindTable.h, what the
// screens read too) with the factory of its device objects. Only the registry (DevManager) makes a
// device; the screens reach devices through the facade, so this header is not one of the facade's
// (scripts/check_layers refuses it in screen code).
#pragma once

#include "sdk/kinds/KindTable.h"

#include <memory>

class Device;
struct DeviceSettings;

namespace kry {

// Makes the registry's device object of a record of its kind (nothing connects before a login).
using DeviceFactory = std::shared_ptr<Device> (*)(const DeviceInfo& record, int devID, const DeviceSettings& settings);

// One kind as its folder exports it: its descriptor and its factory.
struct Kind {
    KindDescriptor descriptor;
    DeviceFactory make = nullptr;
};

// Every kind, in the table's order (kindTable() lists their descriptors).
const std::vector<const Kind*>& allKinds();
// The factory of a record's kind (a record of no known kind is made as a recorder, as it reads).
DeviceFactory factoryOf(const DeviceInfo& record);

} // namespace kry

/*
 * Holds every kind in one table, built on first use in recorder, rtsp, onvif, mjpeg order, and
 * finds a record's factory by scanning that table for its kind.
 */
#include "sdk/kinds/Kinds.h"

#include "sdk/kinds/recorder/Descriptor.h"
#include "sdk/kinds/mjpeg/Descriptor.h"
#include "sdk/kinds/onvif/Descriptor.h"
#include "sdk/kinds/rtsp/Descriptor.h"

namespace kry {

const std::vector<const Kind*>& allKinds() {
    static const std::vector<const Kind*> table = {
        &kinds::recorder::kind(),
        &kinds::rtsp::kind(),
        &kinds::onvif::kind(),
        &kinds::mjpeg::kind(),
    };
    return table;
}

DeviceFactory factoryOf(const DeviceInfo& record) {
    const DeviceKind kind = record.deviceKind();
    for (const Kind* k : allKinds())
        if (k->descriptor.kind == kind) return k->make;
    // A kind that matches no entry gets the first entry's factory.
    return allKinds().front()->make;
}

} // namespace kry

// The maker's recorders: reached by their own protocol, by P2P UID, IP address or domain name, with
// every tool and their recordings.
#include "sdk/kinds/recorder/Descriptor.h"

#include "sdk/device/AVDevice.h"

namespace kry::kinds::recorder {

namespace {

DeviceForm editForm(const DeviceInfo& d) {
    if (d.isP2P() == "1") return DeviceForm::P2P;
    return d.domain().empty() ? DeviceForm::IPAddress : DeviceForm::Domain;
}

// The UID, the address or the domain name, as the record reaches it.
std::string detail(const DeviceInfo& d) {
    const std::string reach = d.isP2P();
    return reach == "1" ? d.uuid() : reach == "0" ? d.ipaddr() : d.domain();
}

Capabilities capabilities(const DeviceInfo&) { return Capabilities{}; }

// Its channel count only, which the screens keep themselves.
void keepLearned(const DeviceInfo&, DeviceInfo&) {}

std::shared_ptr<Device> make(const DeviceInfo& info, int devID, const DeviceSettings& settings) {
    return std::make_shared<AVDevice>(info, devID, settings);
}

} // namespace

const KindDescriptor& descriptor() {
    static const KindDescriptor d = [] {
        KindDescriptor k;
        k.kind = DeviceKind::Recorder;
        k.nameKey = "kind_recorder";
        k.forms = {
            {DeviceForm::P2P, "P2P", false, "p2pView", 176, FormSearch::FillsIpForm, true},
            {DeviceForm::IPAddress, "IP", false, "ipView", 216, FormSearch::FillsThisForm, false},
            {DeviceForm::Domain, "domain", true, "dView", 216, FormSearch::FillsIpForm, false},
        };
        k.editForm = editForm;
        k.detail = detail;
        k.capabilities = capabilities;
        k.keepLearned = keepLearned;
        k.make = make;
        return k;
    }();
    return d;
}

} // namespace kry::kinds::recorder

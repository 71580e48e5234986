// ONVIF cameras: given by their address, they say what their streams are and what they offer
// beyond them (PTZ, an audio back channel, recordings), which their record keeps.
#include "sdk/kinds/onvif/Descriptor.h"

#include "sdk/camera/OnvifCamera.h"

namespace kry::kinds::onvif {

namespace {

// Reached by its address and port as a recorder by IP is: the modify screen shows it in that form
// (the record keeps its kind, so Save tries it as the camera it is).
DeviceForm editForm(const DeviceInfo&) { return DeviceForm::IPAddress; }

std::string detail(const DeviceInfo& d) { return d.ipaddr() + ":" + d.nPort(); }

Capabilities capabilities(const DeviceInfo& d) {
    Capabilities c{false, false, false, false, false, false};
    c.ptz = d.hasCap("ptz");
    c.talk = d.hasCap("talk");            // an audio back channel
    c.recordSearch = d.hasCap("search"); // the recording search and replay services
    c.settings = true;                    // what it says of itself, and its clock
    return c;
}

// What the camera said of itself: its first channel's streams (shown in the Home tree) and what it
// offers beyond them.
void keepLearned(const DeviceInfo& learned, DeviceInfo& record) {
    record.setMainAddress(learned.mainAddress());
    record.setSubAddress(learned.subAddress());
    record.setCaps(learned.caps());
}

} // namespace

const KindDescriptor& descriptor() {
    static const KindDescriptor d = [] {
        KindDescriptor k;
        k.kind = DeviceKind::Onvif;
        k.nameKey = "onvif";
        k.forms = {{DeviceForm::Onvif, "onvif", true, "onvifView", 256, FormSearch::FillsThisForm, false}};
        k.editForm = editForm;
        k.detailKey = "home_onvifDetail";
        k.detail = detail;
        k.capabilities = capabilities;
        k.noTalkKey = "live_onvifNoTalk";
        k.noPtzKey = "live_onvifNoPtz";
        k.normalSpeedOnlyKey = "play_onvifNormalSpeedOnly";
        k.trial.cameraMessages = true;
        k.trial.trustsCertificate = true;
        k.trial.setsClock = true;
        k.trial.namesOtherHost = true;
        k.keepLearned = keepLearned;
        k.make = camera::makeOnvifCamera;
        return k;
    }();
    return d;
}

} // namespace kry::kinds::onvif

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

const Kind& kind() {
    static const Kind d = [] {
        Kind out;
        KindDescriptor& k = out.descriptor;
        k.kind = DeviceKind::Onvif;
        k.nameKey = "onvif";
        k.forms = {{.form = DeviceForm::Onvif,
                    .title = "onvif",
                    .view = "onvifView",
                    .chooserTop = 256,
                    .search = FormSearch::FillsThisForm,
                    .fields = {{.outlet = "tfOnvName", .labelKey = "devNameLabel"},
                               {.outlet = "tfOnvAddr", .labelKey = "ipLabel", .placeholderKey = "onvifAddrPlaceholder"},
                               {.outlet = "tfOnvUserName", .labelKey = "userNameLabel"},
                               {.outlet = "tfOnvPort", .labelKey = "portLabel", .placeholderKey = "onvifPortPlaceholder"},
                               {.outlet = "tfOnvPwd", .labelKey = "passwdLabel", .secure = true}}}};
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
        k.settingsScreen = SettingsScreen::CameraDescription;
        // Its recording search is one of the services it said it offers when it was added, which it
        // may no longer offer: a search it refuses is said as for one that never had it.
        k.recordSearch.noneKey = "playback_onvifNoSearch";
        k.recordSearch.refusalMeansNone = true;
        out.make = camera::makeOnvifCamera;
        return out;
    }();
    return d;
}

} // namespace kry::kinds::onvif

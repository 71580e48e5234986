// Standard cameras given by their RTSP stream addresses: one channel, live view and recording on
// this computer, nothing else of their own.
#include "sdk/kinds/rtsp/Descriptor.h"

#include "sdk/camera/RtspCamera.h"
#include "sdk/camera/StreamAddress.h"

namespace kry::kinds::rtsp {

namespace {

DeviceForm editForm(const DeviceInfo&) { return DeviceForm::Stream; }

std::string detail(const DeviceInfo& d) { return d.mainAddress(); }

Capabilities capabilities(const DeviceInfo&) { return Capabilities{false, false, false, false, false, false}; }

// An automatic transport is kept as what worked, so that the next opening goes straight to it.
void keepLearned(const DeviceInfo& learned, DeviceInfo& record) {
    if (!learned.transport().empty()) record.setTransport(learned.transport());
}

StreamAddressParts splitAddress(const std::string& typed) {
    StreamAddressParts out;
    const auto a = camera::parseStreamAddress(typed);
    if (!a) return out;
    out.valid = true;
    out.address = camera::withoutCredentials(*a);
    out.user = a->user;
    out.password = a->password;
    out.hadCredentials = a->hasCredentials;
    return out;
}

} // namespace

const Kind& kind() {
    static const Kind d = [] {
        Kind out;
        KindDescriptor& k = out.descriptor;
        k.kind = DeviceKind::Rtsp;
        k.nameKey = "camera";
        k.forms = {
            {.form = DeviceForm::Stream,
             .title = "camera",
             .view = "camView",
             .chooserTop = 256,
             .search = FormSearch::None,
             // Another kind's form may show itself in this view: the labels are named, so that
             // showing this form puts its own back.
             .fields = {
                 {.outlet = "tfCamName", .labelOutlet = "lbCamName", .labelKey = "devNameLabel"},
                 {.outlet = "tfCamAddr",
                  .labelOutlet = "lbCamAddr",
                  .labelKey = "camAddrLabel",
                  .placeholderKey = "camAddrPlaceholder"},
                 {.outlet = "tfCamSubAddr",
                  .labelOutlet = "lbCamSubAddr",
                  .labelKey = "camSubAddrLabel",
                  .placeholderKey = "camSubAddrPlaceholder"},
                 {.outlet = "tfCamUserName", .labelOutlet = "lbCamUserName", .labelKey = "userNameLabel"},
                 {.outlet = "tfCamPwd",
                  .labelOutlet = "lbCamPwd",
                  .labelKey = "passwdLabel",
                  .secure = true}}}};
        k.editForm = editForm;
        k.detailKey = "home_cameraDetail";
        k.detail = detail;
        k.singleChannel = true;
        k.capabilities = capabilities;
        k.noTalkKey = "live_cameraNoTalk";
        k.noPtzKey = "live_cameraNoPtz";
        k.trial.cameraMessages = true;
        k.trial.namesTransport = true;
        k.splitAddress = splitAddress;
        k.keepLearned = keepLearned;
        k.recordSearch.noneKey = "playback_cameraKeepsNone";
        out.make = camera::makeRtspCamera;
        return out;
    }();
    return d;
}

} // namespace kry::kinds::rtsp

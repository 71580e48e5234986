// MJPEG cameras over HTTP: one channel, live view, snapshots and recording on this computer,
// nothing else of their own. Their form is the stream camera's, relabelled: the stream's http://
// address, an optional still picture's address, the user and the password (no transport).
#include "sdk/kinds/mjpeg/Descriptor.h"

#include "sdk/kinds/mjpeg/MjpegCamera.h"

namespace kry::kinds::mjpeg {

namespace {

DeviceForm editForm(const DeviceInfo&) { return DeviceForm::Mjpeg; }

std::string detail(const DeviceInfo& d) { return d.mainAddress(); }

Capabilities capabilities(const DeviceInfo&) { return Capabilities{false, false, false, false, false, false}; }

void keepLearned(const DeviceInfo&, DeviceInfo&) {} // a trial learns nothing the record keeps

} // namespace

const Kind& kind() {
    static const Kind d = [] {
        Kind out;
        KindDescriptor& k = out.descriptor;
        k.kind = DeviceKind::Mjpeg;
        k.nameKey = "mjpeg";
        // The stream camera's view, relabelled (no transport): the same text fields.
        k.forms = {{.form = DeviceForm::Mjpeg,
                    .title = "mjpeg",
                    .view = "camView",
                    .chooserTop = 256,
                    .search = FormSearch::None,
                    .fields = {{.outlet = "tfCamName", .labelKey = "devNameLabel"},
                               {.outlet = "tfCamAddr", .labelKey = "mjpegAddrLabel", .placeholderKey = "mjpegAddrPlaceholder"},
                               {.outlet = "tfCamSubAddr",
                                .labelKey = "mjpegStillLabel",
                                .placeholderKey = "mjpegStillPlaceholder"},
                               {.outlet = "tfCamUserName", .labelKey = "userNameLabel"},
                               {.outlet = "tfCamPwd", .labelKey = "passwdLabel", .secure = true}}}};
        k.editForm = editForm;
        k.detailKey = "home_cameraDetail";
        k.detail = detail;
        k.singleChannel = true;
        k.capabilities = capabilities;
        k.noTalkKey = "live_cameraNoTalk";
        k.noPtzKey = "live_cameraNoPtz";
        k.trial.cameraMessages = true;
        k.keepLearned = keepLearned;
        k.recordSearch.noneKey = "playback_cameraKeepsNone";
        out.make = ::mjpeg::makeMjpegCamera;
        return out;
    }();
    return d;
}

} // namespace kry::kinds::mjpeg

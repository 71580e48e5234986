// Standard cameras given by their RTSP stream addresses: one channel, live view and recording on
// this computer, nothing else of their own.
#include "sdk/kinds/rtsp/Descriptor.h"

#include "sdk/camera/RtspCamera.h"

namespace kry::kinds::rtsp {

namespace {

DeviceForm editForm(const DeviceInfo&) { return DeviceForm::Stream; }

std::string detail(const DeviceInfo& d) { return d.mainAddress(); }

Capabilities capabilities(const DeviceInfo&) { return Capabilities{false, false, false, false, false, false}; }

// An automatic transport is kept as what worked, so that the next opening goes straight to it.
void keepLearned(const DeviceInfo& learned, DeviceInfo& record) {
    if (!learned.transport().empty()) record.setTransport(learned.transport());
}

} // namespace

const KindDescriptor& descriptor() {
    static const KindDescriptor d = [] {
        KindDescriptor k;
        k.kind = DeviceKind::Rtsp;
        k.nameKey = "camera";
        k.forms = {{DeviceForm::Stream, "camera", true, "camView", 256, FormSearch::None, false}};
        k.editForm = editForm;
        k.detailKey = "home_cameraDetail";
        k.detail = detail;
        k.singleChannel = true;
        k.capabilities = capabilities;
        k.noTalkKey = "live_cameraNoTalk";
        k.noPtzKey = "live_cameraNoPtz";
        k.trial.cameraMessages = true;
        k.trial.namesTransport = true;
        k.keepLearned = keepLearned;
        k.make = camera::makeRtspCamera;
        return k;
    }();
    return d;
}

} // namespace kry::kinds::rtsp

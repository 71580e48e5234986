// MJPEG cameras over HTTP: one channel, live view, snapshots and recording on this computer,
// nothing else of their own. Their form is shown in the stream camera's view, relabelled: the
// stream's http:// address, an optional still picture's address, the user and the password (its
// transport row hidden: an HTTP stream has none to choose). The table reads and shows its fields.
#include "sdk/kinds/mjpeg/Descriptor.h"

#include "sdk/base/ResultCodes.h"
#include "sdk/kinds/mjpeg/HttpMessage.h"
#include "sdk/kinds/mjpeg/MjpegCamera.h"

namespace kry::kinds::mjpeg {

namespace {

DeviceForm editForm(const DeviceInfo&) { return DeviceForm::Mjpeg; }

std::string detail(const DeviceInfo& d) { return d.mainAddress(); }

Capabilities capabilities(const DeviceInfo&) { return Capabilities{false, false, false, false, false, false}; }

void keepLearned(const DeviceInfo&, DeviceInfo&) {} // a trial learns nothing the record keeps

StreamAddressParts splitAddress(const std::string& typed) {
    StreamAddressParts out;
    const auto a = ::mjpeg::parseHttpUrl(typed);
    if (!a) return out;
    out.valid = true;
    out.address = a->shown();
    out.user = a->user;
    out.password = a->password;
    out.hadCredentials = a->hasCredentials;
    return out;
}

// The addresses as typed into the record, checked and without their credentials: those go into
// the user and password where both are empty (the first address's first), never further.
bool complete(DeviceInfo& record, std::string* alertKey) {
    std::string user = record.userName();
    std::string password = record.passwd();
    std::string addresses[2] = {record.mainAddress(), record.subAddress()};
    for (std::string& address : addresses) {
        if (address.empty()) continue;
        const StreamAddressParts parts = splitAddress(address);
        if (!parts.valid) {
            *alertKey = "mjpeg_alertBadAddress";
            return false;
        }
        if (parts.hadCredentials && user.empty() && password.empty()) {
            user = parts.user;
            password = parts.password;
        }
        address = parts.address;
    }
    record.setMainAddress(addresses[0]);
    record.setSubAddress(addresses[1]);
    record.setUserName(user);
    record.setPasswd(password);
    record.setTransportValue(kTransportAuto); // none to choose; the record's default
    record.setChannelCount(1);
    return true;
}

} // namespace

const Kind& kind() {
    static const Kind d = [] {
        Kind out;
        KindDescriptor& k = out.descriptor;
        k.kind = DeviceKind::Mjpeg;
        k.nameKey = "mjpeg";
        k.forms = {
            {.form = DeviceForm::Mjpeg,
             .title = "mjpeg",
             .view = "camView",
             .chooserTop = 256,
             .search = FormSearch::None,
             .fields = {{.outlet = "tfCamName",
                         .labelOutlet = "lbCamName",
                         .labelKey = "devNameLabel",
                         .required = true,
                         .store = [](DeviceInfo& d, const std::string& t) { d.setDevname(t); },
                         .show = [](const DeviceInfo& d) { return d.devname(); }},
                        {.outlet = "tfCamAddr",
                         .labelOutlet = "lbCamAddr",
                         .labelKey = "mjpegAddrLabel",
                         .placeholderKey = "mjpegAddrPlaceholder",
                         .required = true,
                         .store = [](DeviceInfo& d, const std::string& t) { d.setMainAddress(t); },
                         .show = [](const DeviceInfo& d) { return d.mainAddress(); }},
                        {.outlet = "tfCamSubAddr",
                         .labelOutlet = "lbCamSubAddr",
                         .labelKey = "mjpegStillLabel",
                         .placeholderKey = "mjpegStillPlaceholder",
                         .store = [](DeviceInfo& d, const std::string& t) { d.setSubAddress(t); },
                         .show = [](const DeviceInfo& d) { return d.subAddress(); }},
                        {.outlet = "tfCamUserName",
                         .labelOutlet = "lbCamUserName",
                         .labelKey = "userNameLabel",
                         .store = [](DeviceInfo& d, const std::string& t) { d.setUserName(t); },
                         .show = [](const DeviceInfo& d) { return d.userName(); }},
                        {.outlet = "tfCamPwd",
                         .labelOutlet = "lbCamPwd",
                         .labelKey = "passwdLabel",
                         .secure = true,
                         .store = [](DeviceInfo& d, const std::string& t) { d.setPasswd(t); },
                         .show = [](const DeviceInfo& d) { return d.passwd(); }}},
             // The stream camera's transport, its label and its chooser (which the screens add).
             .hides = {"lbCamTransport", "segmentTransport"},
             .complete = complete,
             .showsBack = true},
        };
        k.editForm = editForm;
        k.detailKey = "home_cameraDetail";
        k.detail = detail;
        k.singleChannel = true;
        k.capabilities = capabilities;
        k.noTalkKey = "live_cameraNoTalk";
        k.noPtzKey = "live_cameraNoPtz";
        k.trial.cameraMessages = true;
        // What its answer can't be, in its own words: not an http:// address, no MJPEG stream, a
        // picture too large (a part or header larger than read).
        k.trial.messages = {{kResultBadAddress, "mjpeg_alertBadAddress"},
                            {kResultUnsupportedCodec, "mjpeg_alertNotMjpeg"},
                            {kResultAnswerTooLarge, "mjpeg_alertTooLarge"}};
        k.keepLearned = keepLearned;
        k.recordSearch.noneKey = "playback_cameraKeepsNone";
        k.splitAddress = splitAddress;
        out.make = ::mjpeg::makeMjpegCamera;
        return out;
    }();
    return d;
}

} // namespace kry::kinds::mjpeg

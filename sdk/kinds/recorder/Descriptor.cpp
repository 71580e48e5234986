// The maker's recorders: reached by their own protocol, by P2P UID, IP address or domain name, with
// every tool and their recordings.
#include "sdk/kinds/recorder/Descriptor.h"

#include "sdk/device/AVDevice.h"

namespace kry::kinds::recorder {

namespace {

// Any isP2P value other than "1" falls through to the domain check: a record with "0" and an empty
// domain opens in the IP form, and one with a stored domain opens in the Domain form whatever its
// isP2P says.
DeviceForm editForm(const DeviceInfo& d) {
    if (d.isP2P() == "1") return DeviceForm::P2P;
    return d.domain().empty() ? DeviceForm::IPAddress : DeviceForm::Domain;
}

// The UID, the address or the domain name, as the record reaches it.
std::string detail(const DeviceInfo& d) {
    // Unlike editForm, this reads isP2P three ways: "1" gives the UID, "0" the IP address, and any
    // other value, such as "", the domain name; a stored domain is shown only when isP2P is
    // neither.
    const std::string reach = d.isP2P();
    return reach == "1" ? d.uuid() : reach == "0" ? d.ipaddr() : d.domain();
}

// Reads nothing from the record: every recorder gets the same default Capabilities{}.
Capabilities capabilities(const DeviceInfo&) { return Capabilities{}; }

// The domain form: a recorder reached by its domain name.
bool completeDomain(DeviceInfo& record, std::string*) {
    // Runs after the domain form's fields are stored; it never fails, so the error string is left
    // untouched.
    record.setReach(DeviceInfo::Reach::Domain);
    return true;
}

// Its channel count only, which the screens keep themselves.
void keepLearned(const DeviceInfo&, DeviceInfo&) {}

// Every recorder record becomes an AVDevice, whichever form reached it; the id and settings pass
// through unchanged.
std::shared_ptr<Device> make(const DeviceInfo& info, int devID, const DeviceSettings& settings) {
    return std::make_shared<AVDevice>(info, devID, settings);
}

} // namespace

const Kind& kind() {
    // Built once on the first call (function-local static initialization is thread-safe) and
    // shared by every caller for the rest of the program.
    static const Kind d = [] {
        Kind out;
        KindDescriptor& k = out.descriptor;
        k.kind = DeviceKind::Recorder;
        k.nameKey = "kind_recorder";
        // Setters the domain form's fields use to copy the typed text into the record.
        const auto name = [](DeviceInfo& d, const std::string& t) { d.setDevname(t); };
        const auto user = [](DeviceInfo& d, const std::string& t) { d.setUserName(t); };
        const auto port = [](DeviceInfo& d, const std::string& t) { d.setNPort(t); };
        const auto password = [](DeviceInfo& d, const std::string& t) { d.setPasswd(t); };
        // Three forms in chooser order; P2P and IP carry no store or show callbacks and no
        // complete hook, and both set titleIsKey false so "P2P" and "IP" are shown as written,
        // while "domain" leaves it at its default.
        k.forms = {
            {.form = DeviceForm::P2P,
             .title = "P2P",
             .titleIsKey = false,
             .view = "p2pView",
             .chooserTop = 176,
             .search = FormSearch::FillsIpForm,
             .cloud = true,
             .fields = {{.outlet = "tfDevName", .labelKey = "devNameLabel"},
                        {.outlet = "tfDevUID", .labelKey = "devUIDLabel"},
                        {.outlet = "tfPasswd", .labelKey = "passwdLabel", .secure = true}}},
            {.form = DeviceForm::IPAddress,
             .title = "IP",
             .titleIsKey = false,
             .view = "ipView",
             .chooserTop = 216,
             .search = FormSearch::FillsThisForm,
             .fields = {{.outlet = "tfIPDevName", .labelKey = "devNameLabel"},
                        {.outlet = "tfIPAddr", .labelKey = "ipLabel"},
                        {.outlet = "tfIPUserName", .labelKey = "userNameLabel"},
                        {.outlet = "tfIPPort", .labelKey = "portLabel"},
                        {.outlet = "tfIPPwd", .labelKey = "passwdLabel", .secure = true}}},
            // Read through the table: the domain itself is never changed once stored (the modify
            // screen shows it greyed, as it was).
            {.form = DeviceForm::Domain,
             .title = "domain",
             .view = "dView",
             .chooserTop = 216,
             .search = FormSearch::FillsIpForm,
             .fields = {{.outlet = "tfDDevName",
                         .labelKey = "devNameLabel",
                         .required = true,
                         .store = name,
                         .show = [](const DeviceInfo& d) { return d.devname(); }},
                        {.outlet = "tfDAddr",
                         .labelKey = "domainLabel",
                         .required = true,
                         .store = [](DeviceInfo& d, const std::string& t) { d.setDomain(t); },
                         .show = [](const DeviceInfo& d) { return d.domain(); }},
                        {.outlet = "tfDUserName",
                         .labelKey = "userNameLabel",
                         .store = user,
                         .show = [](const DeviceInfo& d) { return d.userName(); }},
                        {.outlet = "tfDPort",
                         .labelKey = "portLabel",
                         .store = port,
                         .show = [](const DeviceInfo& d) { return d.nPort(); }},
                        {.outlet = "tfDPasswd",
                         .labelKey = "passwdLabel",
                         .secure = true,
                         .store = password,
                         .show = [](const DeviceInfo& d) { return d.passwd(); }}},
             .complete = completeDomain},
        };
        // editForm and detail read the stored record, not the form it was added through.
        k.editForm = editForm;
        k.detail = detail;
        k.capabilities = capabilities;
        k.keepLearned = keepLearned;
        out.make = make;
        return out;
    }();
    return d;
}

} // namespace kry::kinds::recorder

// The device kinds, one descriptor each, in one table: what the add and modify forms, the Home
// tree, the players and the registry ask of a kind instead of asking a record which kind it is.
// Each kind's folder (sdk/kinds/<kind>/Descriptor.cpp) fills its descriptor; Kinds.cpp lists them.
// A kind added later adds its value to kry::DeviceKind (and its forms to kry::DeviceForm), its
// folder, and its line in the table.
//
// Screens include this header (one of the facade's): they read the names, forms and capabilities;
// only the registry calls a factory.
#pragma once

#include "sdk/model/DeviceInfo.h"
#include "sdk/model/DeviceKind.h"

#include <memory>
#include <string>
#include <vector>

class Device;
struct DeviceSettings;

namespace kry {

// What a device of a kind can do, as far as is known without asking it (an ONVIF camera's from
// what it said of itself when it was added, which its record keeps).
struct Capabilities {
    bool talk = true;
    bool ptz = true;
    bool mosaic = true;       // the device-composed zero channel
    bool keypad = true;
    bool recordSearch = true; // recordings kept on the device, searched and played back
    bool settings = true;     // the device's own settings
};

// What the add screen's LAN search button does under a form.
enum class FormSearch {
    None,          // hidden: nothing of this kind is searched for
    FillsThisForm, // the answer fills this form
    FillsIpForm,   // the answer goes to the recorders' IP form (the button says so)
};

// One form of a kind on the add and modify screens.
struct KindForm {
    DeviceForm form;
    // The kind chooser's segment: a message key, or the text as it stands (titleIsKey false).
    std::string title;
    bool titleIsKey = true;
    // The layout's outlet that holds the form's fields.
    std::string view;
    // Where the add screen puts the kind chooser's label under this form.
    double chooserTop = 0;
    FormSearch search = FormSearch::None;
    // Offered on the cloud list's add screen.
    bool cloud = false;
};

// How the add and modify screens read a trial login of a kind's device.
struct TrialAnswers {
    // Its failures are told as a camera's (why its stream can't be had), else as a recorder's.
    bool cameraMessages = false;
    // A certificate that can't be verified may be trusted for it (its fingerprint shown).
    bool trustsCertificate = false;
    // A refusal while its clock is far off offers to set its clock.
    bool setsClock = false;
    // A stream on another host that asks for the password names that host.
    bool namesOtherHost = false;
    // A refused transport names the one the user chose.
    bool namesTransport = false;
};

struct KindDescriptor {
    DeviceKind kind = DeviceKind::Recorder;
    // The message key of the kind's name.
    std::string nameKey;
    // Its forms, in the order the add screen's chooser offers them.
    std::vector<KindForm> forms;
    // The form the modify screen shows a stored record of the kind in.
    DeviceForm (*editForm)(const DeviceInfo&) = nullptr;
    // The Home tree row's second line: `detail` of the record, inside the text of `detailKey`
    // ("{0}") when there is one.
    std::string detailKey;
    std::string (*detail)(const DeviceInfo&) = nullptr;
    // One channel whatever the record's count says (its row has nothing to expand).
    bool singleChannel = false;
    Capabilities (*capabilities)(const DeviceInfo&) = nullptr;
    // Why a live tool is greyed for a device of the kind without it (message keys; "" where the
    // kind always has it).
    std::string noTalkKey;
    std::string noPtzKey;
    // Why a replay of its recordings plays at normal speed only (a message key; "" when any speed
    // plays).
    std::string normalSpeedOnlyKey;
    TrialAnswers trial;
    // What a successful trial learned of the device (the facade's `learned` record) that the
    // record keeps.
    void (*keepLearned)(const DeviceInfo& learned, DeviceInfo& record) = nullptr;
    // Makes the registry's device object of a record of the kind.
    std::shared_ptr<Device> (*make)(const DeviceInfo&, int devID, const DeviceSettings&) = nullptr;
};

// Every kind, in the order the forms offer them.
const std::vector<const KindDescriptor*>& kindTable();
// The descriptor of a kind, of a record's kind, and of the kind a form belongs to.
const KindDescriptor& descriptorOf(DeviceKind kind);
const KindDescriptor& descriptorOf(const DeviceInfo& record);
const KindDescriptor& descriptorOfForm(DeviceForm form);
// Every form of every kind, in the table's order (the add screen's chooser).
std::vector<KindForm> allForms();
// A form's place in allForms(); -1 for none.
int formIndex(DeviceForm form);

} // namespace kry

// The device kinds, one descriptor each, in one table: what the add and modify forms, the Home
// tree, the players and the registry ask of a kind instead of asking a record which kind it is.
// Each kind's folder (sdk/kinds/<kind>/Descriptor.cpp) fills its descriptor; Kinds.cpp lists them.
// A kind added later adds its value to kry::DeviceKind (and its forms to kry::DeviceForm), its
// folder, and its line in the table.
//
// This is the table as the screens see it (one of the facade's headers): names, forms and fields,
// message keys, capabilities, how to read a trial's answers. What makes a kind's device object is
// not here: its factory is the SDK's own (sdk/kinds/Kinds.h), called by the registry only, so a
// device is made through the facade and nowhere else.
#pragma once

#include "sdk/model/DeviceInfo.h"
#include "sdk/model/DeviceKind.h"

#include <string>
#include <vector>

// A device's address as typed, taken apart by its kind (KindDescriptor::splitAddress): the address
// without credentials (what may be shown and stored) and the user and password it held, if any
// (percent-decoded). valid is false for anything that is not an address of that kind.
struct StreamAddressParts {
    bool valid = false;
    std::string address;
    std::string user;
    std::string password;
    bool hadCredentials = false;
};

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

// One text field of a form, with its label on its left.
struct FormField {
    // The text field's outlet in the screens' layouts. A form whose view the layout lacks is built
    // by the screens from its fields, one row each, the outlets named so.
    std::string outlet{};
    // Its label's outlet in the layouts. Forms that share a view name it: the form shown puts its
    // own label and placeholder on each of the view's fields.
    std::string labelOutlet{};
    // Its label's text and its placeholder (message keys; "" for none).
    std::string labelKey{};
    std::string placeholderKey{};
    bool secure = false;   // a password
    bool required = false; // Save refuses the form while it is empty
    // Where its text goes in a record, and what it shows of one. The forms that came before the
    // table leave both null: the screens' own code reads and shows them.
    void (*store)(DeviceInfo&, const std::string&) = nullptr;
    std::string (*show)(const DeviceInfo&) = nullptr;
};

// One form of a kind on the add and modify screens.
struct KindForm {
    DeviceForm form = DeviceForm::P2P;
    // The kind chooser's segment: a message key, or the text as it stands (titleIsKey false).
    std::string title{};
    bool titleIsKey = true;
    // The layout's outlet that holds the form's fields.
    std::string view{};
    // Where the add screen puts the kind chooser's label under this form.
    double chooserTop = 0;
    FormSearch search = FormSearch::None;
    // Offered on the cloud list's add screen.
    bool cloud = false;
    // Its text fields, the device's name first. A form shown in another form's view names that
    // view's fields, the same ones in the same order, with its own labels and placeholders.
    std::vector<FormField> fields{};
    // What of its view it hides while it is shown (a row the view's other form has and it has not):
    // the layouts' outlets, or the names (accessibility labels) of what the screens add to the
    // view. Another form shown in the view shows them again.
    std::vector<std::string> hides{};
    // Completes and checks a record its fields were stored into (their `store`): false, with
    // `*alertKey` the message to show, when they make no device. Null: nothing more to check.
    bool (*complete)(DeviceInfo& record, std::string* alertKey) = nullptr;
    // A record it completed is shown back in its fields (their `show`), so that what the completion
    // moved or tidied, such as credentials typed into an address, is seen where it went.
    bool showsBack = false;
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
    // Results the kind tells in its own words (a message key each), over the messages above.
    struct Message {
        int result = 0;
        std::string key{};
    };
    std::vector<Message> messages{};
    // The message key of a failed trial's result in the kind's own words, or "" for none.
    std::string ownMessage(int result) const {
        for (const Message& m : messages)
            if (m.result == result) return m.key;
        return {};
    }
};

// The settings screen of a device.
enum class SettingsScreen {
    DevicePages,       // the device's own settings, page by page (a recorder's)
    CameraDescription, // what the camera says of itself, its streams and its clock
};

// How the playback screen tells that a device of a kind has no recordings to search.
struct RecordSearchAnswers {
    // Why it has none, when its capabilities have no recording search (a message key, the
    // device's name as its one argument; "" for a kind that always has it).
    std::string noneKey{};
    // A search it answers with -45 (an operation it doesn't have) means it no longer offers the
    // search it had when it was added: said with noneKey, as for one that never had it.
    bool refusalMeansNone = false;
};

struct KindDescriptor {
    DeviceKind kind = DeviceKind::Recorder;
    // The message key of the kind's name.
    std::string nameKey{};
    // Its forms, in the order the add screen's chooser offers them.
    std::vector<KindForm> forms{};
    // The form the modify screen shows a stored record of the kind in.
    DeviceForm (*editForm)(const DeviceInfo&) = nullptr;
    // The Home tree row's second line: `detail` of the record, inside the text of `detailKey`
    // ("{0}") when there is one.
    std::string detailKey{};
    std::string (*detail)(const DeviceInfo&) = nullptr;
    // One channel whatever the record's count says (its row has nothing to expand).
    bool singleChannel = false;
    Capabilities (*capabilities)(const DeviceInfo&) = nullptr;
    // Why a live tool is greyed for a device of the kind without it (message keys; "" where the
    // kind always has it).
    std::string noTalkKey{};
    std::string noPtzKey{};
    // Why a replay of its recordings plays at normal speed only (a message key; "" when any speed
    // plays).
    std::string normalSpeedOnlyKey{};
    TrialAnswers trial;
    // Takes a typed address of a device of the kind apart (the forms move its credentials into
    // their own fields; the stores keep the address only). Null for a kind not given by an address
    // of that sort.
    StreamAddressParts (*splitAddress)(const std::string& typed) = nullptr;
    // What a trial learns of a device of the kind that its record keeps, copied from one record
    // into another: by the registry from the trial's device object into the facade's `learned`
    // record, by the add and modify screens from `learned` into the record they store.
    void (*keepLearned)(const DeviceInfo& learned, DeviceInfo& record) = nullptr;
    // Which settings screen a device of the kind opens.
    SettingsScreen settingsScreen = SettingsScreen::DevicePages;
    // What the playback screen says when a device of the kind has no recordings to search.
    RecordSearchAnswers recordSearch;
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
// A form of the table (the P2P form for none).
const KindForm& kindForm(DeviceForm form);
// A typed address taken apart by the first kind, in the table's order, whose address it is (valid
// false when it is none's): a store keeps any kind's address so, without its credentials.
StreamAddressParts splitAnyAddress(const std::string& typed);

} // namespace kry

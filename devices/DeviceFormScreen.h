// What the add-device and modify-device screens share: the forms of a device record (P2P: name,
// UID and password; IP address and domain name: name, address, user name, port and password; a
// standard camera: name, stream address, optional sub stream address, user name, password and the
// transport, Automatic (the default: TCP first, UDP when the camera refuses TCP), TCP or UDP; an
// ONVIF camera: name, address, port (80 by default, 443 over HTTPS), user name, password and the
// protocol, HTTP or HTTPS) as outlets of the screen's layout, and the other forms of the kinds'
// table (in a view of their own or in one of these, relabelled; read and shown through their
// fields); their labels' texts, the Return key, the back and Save buttons and the view a save's
// progress covers. Each screen says what Save does.
#pragma once

#include "base/DeviceCatalogue.h"
#include "cloud/Account.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DeviceFormScreen : public ui::ViewController, public ui::TextFieldDelegate {
public:
    // Goes back without saving.
    void back();
    // Save: checks the form, tries a login and stores the device.
    virtual void sure() = 0;

    // The last trial login's result (the channel count, or a code); 0 before one ended.
    int verifyStatus() const { return m_verifyStatus.load(); }
    bool isSaving() const { return m_saving; }
    // The form showOnlyForm showed last (the P2P form before any).
    kry::DeviceForm shownForm() const { return m_shownForm; }

    bool textFieldShouldReturn(ui::TextField& field) override;

    std::shared_ptr<ui::View> rootView, p2pView, ipView, dView;
    std::shared_ptr<ui::Label> lbDevName, lbUuid, lbPassword;
    std::shared_ptr<ui::TextField> tfDevName, tfDevUID, tfPasswd;
    std::shared_ptr<ui::Label> lbIPDevName, lbIPAddr, lbIPUserName, lbIPPort, lbIPPwd;
    std::shared_ptr<ui::TextField> tfIPDevName, tfIPAddr, tfIPUserName, tfIPPort, tfIPPwd;
    std::shared_ptr<ui::Label> lbDDevName, lbDAddr, lbDUserName, lbDPort, lbDPasswd;
    std::shared_ptr<ui::TextField> tfDDevName, tfDAddr, tfDUserName, tfDPort, tfDPasswd;
    std::shared_ptr<ui::View> camView;
    std::shared_ptr<ui::Label> lbCamName, lbCamAddr, lbCamSubAddr, lbCamUserName, lbCamPwd, lbCamTransport;
    std::shared_ptr<ui::TextField> tfCamName, tfCamAddr, tfCamSubAddr, tfCamUserName, tfCamPwd;
    std::shared_ptr<ui::View> onvifView;
    std::shared_ptr<ui::Label> lbOnvName, lbOnvAddr, lbOnvUserName, lbOnvPort, lbOnvPwd;
    std::shared_ptr<ui::TextField> tfOnvName, tfOnvAddr, tfOnvUserName, tfOnvPort, tfOnvPwd;
    // The camera form's transport: Automatic (the default), TCP or UDP.
    static constexpr int kTransportSegmentAuto = 0, kTransportSegmentTcp = 1, kTransportSegmentUdp = 2;
    ui::SegmentedControl* segmentTransport() const { return m_segmentTransport.get(); }
    // The ONVIF form's protocol: 0 HTTP (the default), 1 HTTPS.
    ui::SegmentedControl* segmentOnvifScheme() const { return m_segmentScheme.get(); }
    // The certificate the user chose to trust for the ONVIF camera being saved (its SHA-256
    // fingerprint), "" before any.
    const std::string& trustedCertificate() const { return m_trustedCertificate; }

    // The view of a form (the layout's outlet its kind's descriptor names, or the one built from
    // its fields where the layout has none), or null.
    std::shared_ptr<ui::View> formView(kry::DeviceForm form) const;
    // A text field by its outlet name (a form's field of the table), or null.
    std::shared_ptr<ui::TextField> textField(const std::string& outlet) const;
    // The name field of a form (its first), or null.
    std::shared_ptr<ui::TextField> nameField(kry::DeviceForm form) const;

protected:
    // The forms' outlets of the layout resource `layoutName`.
    explicit DeviceFormScreen(const std::string& layoutName);
    // The title, the back and Save buttons, the labels' texts and the fields' delegate (this).
    void setUpForms(const std::string& titleKey);
    // The text fields of every form, in the table's order (P2P first).
    std::vector<std::shared_ptr<ui::TextField>*> allFields();
    // The navigation controller's view, so that the progress covers the bar too.
    ui::View& overlayHost();

    // The trial step of a save that both screens' flows share (devices/AddDeviceFlow.h): the trial
    // login of `rec` through the facade (its answer kept as verifyStatus; an ONVIF camera takes the
    // certificate the user trusted on this screen; one whose certificate is refused brings the
    // offer to trust it, and Trust saves again); the record takes the channel count and is marked
    // online. False, with the alert already on its way, when the save stops there.
    bool trialLoginOnWorker(DeviceInfo& rec);
    // The catalogue the screen's flow stores through: the account's.
    std::shared_ptr<base::DeviceCatalogue> catalogue() const;
    // An alert with the text of `key`, shown on the main queue (from a worker).
    static void alertOnMain(const std::string& key);

    // The stream camera's form into `rec` (kind, name, addresses without credentials, user, password,
    // transport). A user or password typed into an address goes into the fields (where those are
    // empty) and leaves the address, on screen too; *moved says whether that happened. False,
    // with `*alertKey` set, when the form can't make a camera record.
    bool cameraRecordFromForm(DeviceInfo& rec, bool* moved, std::string* alertKey);
    // The ONVIF form into `rec` (kind "2", name, address, port, user, password, HTTP or HTTPS; an
    // address typed as "https://host[:port]" picks HTTPS and the port, on screen too). False, with
    // `*alertKey` set, when a field is missing or the port is not one.
    bool onvifRecordFromForm(DeviceInfo& rec, std::string* alertKey);
    // Shows a stream camera's record in its form.
    void showCameraRecord(const DeviceInfo& rec);
    // Shows the view of `form` and hides every other form's. A view that forms share takes the
    // shown one's labels and placeholders and hides what it hides (kry::KindForm::hides).
    void showOnlyForm(kry::DeviceForm form);
    // A form whose fields say where their text goes (kry::FormField::store): its fields into `rec`
    // (the form's kind, not reached by P2P), then the form's own completion (and the record shown
    // back in the fields where the form asks so). False, with `*alertKey` set, when a required
    // field is empty or the form makes no device.
    bool recordFromFields(kry::DeviceForm form, DeviceInfo& rec, std::string* alertKey);
    // Shows a record in such a form's fields.
    void showRecordInFields(kry::DeviceForm form, const DeviceInfo& rec);
    // True for a form the table reads (its fields say where their text goes).
    static bool readByTable(kry::DeviceForm form);

    std::atomic<int> m_verifyStatus{0};
    bool m_saving = false;
    qxkry* m_qxkry = nullptr;
    // The program's cloud account: a device of the cloud list is added and changed on its service.
    std::shared_ptr<cloud::Account> m_account;
    std::shared_ptr<ui::SegmentedControl> m_segmentTransport;
    std::shared_ptr<ui::SegmentedControl> m_segmentScheme;
    std::shared_ptr<ui::Label> m_lbScheme;

private:
    // Main thread: the alert that shows a refused certificate's fingerprint, Cancel or Trust.
    void offerTrust(const std::string& fingerprint, bool changed);
    // Main thread: the alert of a camera that refused the account while its clock is far off,
    // Cancel or Set clock (the camera's clock set to this computer's, then saved again).
    void offerClockSync(const DeviceInfo& rec);
    // Save again as soon as the save under way has ended (checked `tries` times, 50 ms apart).
    void saveAgainWhenFree(int tries);
    std::string m_trustedCertificate;
    // The forms' views by their outlet names: the named ones above, and a view of a kind's form
    // that has no member of its own.
    std::map<std::string, std::shared_ptr<ui::View>*> m_formViews;
    std::map<std::string, std::shared_ptr<ui::View>> m_otherFormViews;
    // The forms' text fields by their outlet names, likewise.
    std::map<std::string, std::shared_ptr<ui::TextField>*> m_fields;
    std::map<std::string, std::shared_ptr<ui::TextField>> m_otherFields;
    // The forms' labels by their outlet names, likewise.
    std::map<std::string, std::shared_ptr<ui::Label>*> m_labels;
    std::map<std::string, std::shared_ptr<ui::Label>> m_otherLabels;
    // A view by its name: a label's or text field's outlet, else a view inside `within` of that
    // accessibility label (what the screens add to a form's view); null for none.
    std::shared_ptr<ui::View> namedView(const std::string& name, ui::View* within) const;
    // Main thread, once: a view for each form of the table that the layout lacks, one row of label
    // and text field for each of its fields.
    void buildMissingFormViews();
    kry::DeviceForm m_shownForm = kry::DeviceForm::P2P;
};

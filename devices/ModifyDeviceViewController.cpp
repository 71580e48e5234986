#include "devices/ModifyDeviceViewController.h"

#include "cloud/AccountProgress.h"
#include "cloud/AccountUi.h"
#include "devices/AddDeviceFlow.h"
#include "devices/DeviceForm.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"

using namespace ui;

ModifyDeviceViewController::ModifyDeviceViewController(qxkry* sdk, std::shared_ptr<cloud::Account> account)
    : DeviceFormScreen("ModifyDeviceViewController") {
    m_qxkry = sdk;
    m_account = std::move(account);
}

void ModifyDeviceViewController::viewDidLoad() {
    setUpForms("modiDevice");

    // The UID, address and domain cannot be changed here: shown greyed.
    for (auto* f : {&tfDevUID, &tfIPAddr, &tfDAddr})
        if (*f) {
            (*f)->setEnabled(false);
            (*f)->setTextColor(Color{0.55, 0.57, 0.6, 1});
        }
    const DeviceInfo d = m_devInfo ? *m_devInfo : DeviceInfo();
    // The form its kind edits it in (an ONVIF camera's is the IP address form: the record keeps its
    // kind, so Save tries it as the camera it is).
    m_form = kry::descriptorOf(d).editForm(d);
    showOnlyForm(m_form);
    if (m_form == kry::DeviceForm::Stream) {
        // A camera's addresses may change (a new path, a new port): they are what it is reached by.
        showCameraRecord(d);
    } else if (m_form == kry::DeviceForm::P2P) {
        tfDevName->setText(d.devname());
        tfDevUID->setText(d.uuid());
        tfPasswd->setText(d.passwd());
    } else if (m_form == kry::DeviceForm::IPAddress) {
        tfIPDevName->setText(d.devname());
        tfIPAddr->setText(d.ipaddr());
        tfIPUserName->setText(d.userName());
        tfIPPort->setText(d.nPort());
        tfIPPwd->setText(d.passwd());
    } else if (!readByTable(m_form) || m_form == kry::DeviceForm::Domain) {
        tfDDevName->setText(d.devname());
        tfDAddr->setText(d.domain());
        tfDUserName->setText(d.userName());
        tfDPort->setText(d.nPort());
        tfDPasswd->setText(d.passwd());
    } else {
        showRecordInFields(m_form, d); // a kind's own form
    }
}

void ModifyDeviceViewController::sure() {
    if (m_saving || !m_devInfo) return;
    for (auto* f : {&tfDevName, &tfPasswd, &tfIPDevName, &tfIPUserName, &tfIPPort, &tfIPPwd, &tfDDevName,
                    &tfDUserName, &tfDPort, &tfDPasswd})
        if (*f) (*f)->resignFirstResponder();
    // The edits go into a copy; the shared record takes them once the row is rewritten. The UID,
    // address and domain are never read back.
    DeviceInfo edited = *m_devInfo;
    if (m_form == kry::DeviceForm::Stream) {
        for (auto* f : {&tfCamName, &tfCamAddr, &tfCamSubAddr, &tfCamUserName, &tfCamPwd})
            if (*f) (*f)->resignFirstResponder();
        bool moved = false;
        std::string key;
        if (!cameraRecordFromForm(edited, &moved, &key)) {
            account::showAlert(key);
            return;
        }
    } else if (m_form == kry::DeviceForm::P2P) {
        edited.setDevname(tfDevName->text());
        edited.setPasswd(tfPasswd->text());
    } else if (m_form == kry::DeviceForm::IPAddress) {
        edited.setDevname(tfIPDevName->text());
        edited.setUserName(tfIPUserName->text());
        edited.setNPort(tfIPPort->text());
        edited.setPasswd(tfIPPwd->text());
    } else if (!readByTable(m_form) || m_form == kry::DeviceForm::Domain) {
        // The domain itself is never read back (a stored record keeps how it is reached).
        edited.setDevname(tfDDevName->text());
        edited.setUserName(tfDUserName->text());
        edited.setNPort(tfDPort->text());
        edited.setPasswd(tfDPasswd->text());
    } else {
        std::string key;
        if (!recordFromFields(m_form, edited, &key)) {
            account::showAlert(key);
            return;
        }
    }
    if (edited.devname().empty()) {
        account::showAlert("alertMsg2");
        return;
    }
    m_verifyStatus = 0;
    m_saving = true;

    struct Outcome {
        DeviceInfo before, record;
        bool saved = false;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->before = *m_devInfo;
    outcome->record = std::move(edited);
    qxkry* sdk = m_qxkry;
    auto self = std::static_pointer_cast<ModifyDeviceViewController>(shared_from_this());
    std::weak_ptr<ViewController> weak = weak_from_this();
    devflow::ModifyDeviceFlow::Steps steps;
    steps.trial = [self](DeviceInfo& rec) { return self->trialLoginOnWorker(rec); };
    steps.updateOnCloud = [account = m_account](const std::string& token, const DeviceInfo& rec, int kind) {
        if (!account) return -11; // no cloud service to change it on
        return account->rest().updateDeviceWithToken(token, rec.devname(), rec.uuid(), rec.passwd(),
                                                     std::string("1"), kind);
    };
    // The facade's device is made again from the saved record, so that no link keeps the old
    // login: the old one is logged out and its links closed.
    steps.stored = [sdk](const DeviceInfo& before, const DeviceInfo& after) {
        const int oldID = sdk->devmanager_get_devID_fromDeviceInfo(before);
        if (oldID > 0) {
            sdk->devmanager_deleteDevice_devID(oldID);
            sdk->devmanager_createDevice_deviceInfo(after);
        }
    };
    auto flow = std::make_shared<devflow::ModifyDeviceFlow>(
        catalogue(), m_isOnline ? base::DeviceListKind::Cloud : base::DeviceListKind::Local, std::move(steps));
    account::runWithProgress(
        overlayHost(), "HUDMsg1", true,
        [outcome, flow] {
            const auto last = flow->run(outcome->before, outcome->record, [](const devflow::SaveState& state) {
                if (state.step == devflow::SaveState::Step::Refused && !state.messageKey.empty())
                    alertOnMain(state.messageKey);
            });
            if (last.step != devflow::SaveState::Step::Stored) return;
            outcome->record = last.record;
            outcome->saved = true;
        },
        [weak, outcome] {
            auto s = std::static_pointer_cast<ModifyDeviceViewController>(weak.lock());
            if (!s) return;
            s->m_saving = false;
            if (!outcome->saved) return;
            if (s->m_devInfo) *s->m_devInfo = outcome->record;
            account::showNotice("alertMsg7");
            auto saved = s->on_saved;
            s->back();
            if (saved) saved(outcome->record);
        });
}

/*
 * Drives the add-device screen on the main thread. viewDidLoad builds a segmented chooser over
 * kry::allForms() and fills in default names from a background lookup; connectValueChanged swaps
 * the forms and lays them out. sure() validates the shown form into a DeviceInfo and hands it to
 * AddDeviceFlow on a worker, under a progress overlay. The flow's refusals raise alerts as they
 * happen; only a Stored outcome shows a notice, leaves the screen and raises on_device_added. The
 * QR scanner and the LAN search screen write back into the fields through weak callbacks, so a
 * closed screen ignores them.
 */
#include "devices/AddDeviceViewController.h"

#include "base/AppSettings.h"
#include "cloud/AccountProgress.h"
#include "cloud/AccountUi.h"
#include "devices/AddDeviceFlow.h"
#include "devices/BroadcastViewController.h"
#include "devices/DeviceForm.h"
#include "devices/QRScanViewController.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/Toast.h"

using namespace ui;

AddDeviceViewController::AddDeviceViewController(qxkry* sdk, std::shared_ptr<cloud::Account> account,
                                                 ui::Application* application)
    : DeviceFormScreen("AddDeviceViewController"), m_application(application) {
    // The facade and account go into inherited members. The outlets bind by name to views in the
    // layout resource, and the action names link its buttons to these methods.
    m_qxkry = sdk;
    m_account = std::move(account);
    outlet("lbConnect", &lbConnect);
    outlet("btnSearchDev", &btnSearchDev);
    outlet("btnSearch", &btnSearch);
    action("btnScanClick:", [this](View&) { btnScanClick(); });
    action("btnSearchDeviceAction:", [this](View&) { btnSearchDeviceAction(); });
}

void AddDeviceViewController::viewDidLoad() {
    setUpForms("addDevice");
    // Callbacks hold only a weak reference, so a segment change or a late default name arriving
    // after the screen is gone does nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    if (lbConnect) {
        lbConnect->setText(rt::localizedString("connLabel"));
        // A starting frame only; connectValueChanged places the label again relative to the form
        // that is shown.
        lbConnect->setFrame(Rect{20, 176, 280, 21});
    }
    if (tfDevUID) tfDevUID->setMaxLength(devform::DeviceQRCode::kMaxUuid);

    // One segment a form, the kinds' forms in the table's order.
    std::vector<std::string> titles;
    // Segment titles follow the table's order. A title flagged as a key is looked up in the string
    // table; any other title is shown as written.
    for (const auto& f : kry::allForms()) titles.push_back(f.titleIsKey ? rt::localizedString(f.title) : f.title);
    m_segmentConnect = ui::make<SegmentedControl>(titles);
    m_segmentConnect->setFrame(Rect{20, 202, 280, 30});
    m_segmentConnect->setSelectedSegmentIndex(0);
    m_segmentConnect->setAccessibilityLabel("segmentConnect");
    m_segmentConnect->addTarget([weak](Control&) {
        if (auto s = std::static_pointer_cast<AddDeviceViewController>(weak.lock())) s->connectValueChanged();
    }, kValueChanged);
    if (rootView) rootView->addSubview(m_segmentConnect);
    // In the cloud view the chooser and its label are hidden, yet connectValueChanged still runs
    // to show form 0 and set up the search button.
    if (m_isOnline) {
        if (lbConnect) lbConnect->setHidden(true);
        m_segmentConnect->setHidden(true);
    }
    connectValueChanged();

    // The default name: the next free number of the list the device goes to.
    const auto list = m_isOnline ? base::DeviceListKind::Cloud : base::DeviceListKind::Local;
    // The catalogue is captured by value, so the worker never touches the screen. The name comes
    // back on the main queue and goes into every form's name field that is still empty, so a name
    // the user started typing in the meantime is kept.
    rt::dispatch_async(rt::globalQueue(), [weak, list, catalogue = catalogue()] {
        const std::string name = devform::defaultDeviceName(catalogue->deviceNames(list));
        rt::dispatch_async(rt::mainQueue(), [weak, name] {
            auto s = std::static_pointer_cast<AddDeviceViewController>(weak.lock());
            if (!s) return;
            for (const auto& f : kry::allForms())
                if (auto field = s->nameField(f.form); field && field->text().empty()) field->setText(name);
        });
    });
}

void AddDeviceViewController::connectValueChanged() {
    const auto forms = kry::allForms();
    const int count = int(forms.size());
    // An out-of-range selection, including -1 for no selection, falls back to the first form.
    int i = m_segmentConnect ? m_segmentConnect->selectedSegmentIndex() : 0;
    if (i < 0 || i >= count) i = 0;
    // One device, one name: what was typed as the name goes along to the form now shown.
    if (i != m_shownForm && m_shownForm >= 0 && m_shownForm < count) {
        const auto from = nameField(forms[size_t(m_shownForm)].form);
        const auto to = nameField(forms[size_t(i)].form);
        // Only non-empty text is carried over, and it replaces whatever the target field held.
        if (from && to && !from->text().empty()) to->setText(from->text());
    }
    m_shownForm = i;
    const kry::KindForm& shown = forms[size_t(i)];
    showOnlyForm(shown.form);
    // The LAN search fills the IP form's address and port from any recorder form (outside the IP
    // form its title says where the answer goes), and the ONVIF form with a camera it found. The
    // cloud list takes P2P devices only; stream cameras aren't searched for.
    if (auto b = btnSearch.lock()) {
        // The button is hidden in the cloud view and for forms without a search. A form the search
        // fills itself gets "searchDev"; the others get "searchDev_toIP".
        b->setHidden(m_isOnline || shown.search == kry::FormSearch::None);
        b->setTitle(rt::localizedString(shown.search == kry::FormSearch::FillsThisForm ? "searchDev" : "searchDev_toIP"));
    }
    // Under the form shown: the label, the kinds' forms on a row of their own, the search button.
    const double y = shown.chooserTop;
    if (m_segmentConnect) m_segmentConnect->setFrame(Rect{20, y + 26, 280, 30});
    if (lbConnect) lbConnect->setFrame(Rect{20, y, 280, 21});
    if (auto b = btnSearch.lock()) b->setFrame(Rect{20, y + 72, 280, 40});
}

std::optional<DeviceInfo> AddDeviceViewController::verifyDevice() {
    const auto forms = kry::allForms();
    const int chosen = m_segmentConnect ? m_segmentConnect->selectedSegmentIndex() : 0;
    // The cloud list takes P2P devices only.
    const kry::DeviceForm form =
        m_isOnline || chosen < 0 || chosen >= int(forms.size()) ? kry::DeviceForm::P2P : forms[size_t(chosen)].form;
    // Each failed check shows a one-button alert and answers nothing, so sure() leaves m_saving
    // false.
    auto alert = [](const std::string& key) {
        AlertView::make(rt::localizedString("alertTitle"), rt::localizedString(key), std::nullopt,
                        {rt::localizedString("alertOK")})
            ->show();
    };
    DeviceInfo rec;
    rec.setDeviceKind(kry::descriptorOfForm(form).kind);
    if (form == kry::DeviceForm::P2P) {
        // The length check comes first, so an empty UID gets "alertMsg16" and not the
        // missing-field "alertMsg2"; only exactly eight characters pass.
        if (tfDevUID->text().size() != 8) {
            alert("alertMsg16");
            return std::nullopt;
        }
        if (tfDevName->text().empty() || tfDevUID->text().empty()) {
            alert("alertMsg2");
            return std::nullopt;
        }
        rec.setIsP2P("1");
        rec.setDevname(tfDevName->text());
        rec.setUuid(tfDevUID->text());
        rec.setPasswd(tfPasswd->text());
        // The P2P user name comes from the app settings, not from the form.
        rec.setUserName(AppSettings::p2pDeviceUserName());
        tfDevName->resignFirstResponder();
        tfDevUID->resignFirstResponder();
        tfPasswd->resignFirstResponder();
    } else if (form == kry::DeviceForm::IPAddress) {
        if (tfIPDevName->text().empty() || tfIPAddr->text().empty()) {
            alert("alertMsg2");
            return std::nullopt;
        }
        rec.setIsP2P("0");
        rec.setIpaddr(tfIPAddr->text());
        rec.setDevname(tfIPDevName->text());
        rec.setUserName(tfIPUserName->text());
        rec.setPasswd(tfIPPwd->text());
        rec.setNPort(tfIPPort->text());
        for (auto* f : {&tfIPDevName, &tfIPAddr, &tfIPPort, &tfIPPwd}) (*f)->resignFirstResponder();
    } else if (form == kry::DeviceForm::Stream) {
        bool moved = false;
        std::string key;
        for (auto* f : {&tfCamName, &tfCamAddr, &tfCamSubAddr, &tfCamUserName, &tfCamPwd})
            if (*f) (*f)->resignFirstResponder();
        // Keyboards are dismissed before validation. On failure, cameraRecordFromForm leaves the
        // alert key in key.
        if (!cameraRecordFromForm(rec, &moved, &key)) {
            alert(key);
            return std::nullopt;
        }
    } else if (form == kry::DeviceForm::Onvif) {
        std::string key;
        for (auto* f : {&tfOnvName, &tfOnvAddr, &tfOnvUserName, &tfOnvPort, &tfOnvPwd})
            if (*f) (*f)->resignFirstResponder();
        if (!onvifRecordFromForm(rec, &key)) {
            alert(key);
            return std::nullopt;
        }
    } else {
        // A form the table reads: the domain name form, and the other kinds' own.
        std::string key;
        // The generic reader fills rec from the form's fields, or reports the alert key to show.
        if (!recordFromFields(form, rec, &key)) {
            alert(key);
            return std::nullopt;
        }
    }
    if (form == kry::DeviceForm::P2P) {
        // Offline is no refusal yet: the P2P client runs only while a P2P device is listed, so
        // the first one added connects it (the trial login below).
        const int status = m_qxkry->return_p2pserver_status();
        // Only status 3 stops the save here; the flow deals with the others.
        if (status == 3) {
            alert("alertMsg40");
            return std::nullopt;
        }
    }
    return rec;
}

void AddDeviceViewController::sure() {
    // Ignores a second Save while one is still running on the worker.
    if (m_saving) return;
    auto rec = verifyDevice();
    if (!rec) return;
    // Cleared so that only a status from this run's refusal is kept.
    m_verifyStatus = 0;
    m_saving = true;
    runTrialLogin(std::move(*rec));
}

void AddDeviceViewController::runTrialLogin(DeviceInfo record) {
    struct Outcome {
        DeviceInfo record;
        devflow::SaveState last;
    };
    // The Outcome is shared between the worker block, which moves the record into the flow and
    // stores its last state, and the completion, which reads that state.
    auto outcome = std::make_shared<Outcome>();
    outcome->record = std::move(record);
    qxkry* sdk = m_qxkry;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // This strong reference, held by the trial step and the worker block, keeps the screen alive
    // while the worker runs; the completion holds only a weak one.
    auto self = std::static_pointer_cast<AddDeviceViewController>(shared_from_this());
    devflow::AddDeviceFlow::Steps steps;
    steps.p2pServerStatus = [sdk] { return sdk->return_p2pserver_status(); };
    steps.p2pServerReconnect = [sdk] { return sdk->p2pserver_reconnect(); };
    steps.resolves = [](const std::string& domain) { return devform::domainToIPAddress(domain).has_value(); };
    steps.trial = [self](DeviceInfo& rec) { return self->trialLoginOnWorker(rec); };
    steps.addOnCloud = [account = m_account](const std::string& token, const DeviceInfo& rec, int kind) {
        // -11 makes the flow show "webacc_alertMsg4".
        if (!account) return -11; // no cloud service to add it on
        return account->rest().addDeviceWithToken(token, rec.devname(), rec.uuid(), rec.passwd(), kind);
    };
    auto flow = std::make_shared<devflow::AddDeviceFlow>(
        catalogue(), m_isOnline ? base::DeviceListKind::Cloud : base::DeviceListKind::Local, std::move(steps));
    account::runWithProgress(
        overlayHost(), "HUDMsg1", true,
        [outcome, flow, self] {
            outcome->last = flow->run(std::move(outcome->record), [&self](const devflow::SaveState& state) {
                // Only Refused states matter here. A nonzero status replaces m_verifyStatus, and a
                // non-empty key is alerted on the main thread; an empty key means the trial step
                // already showed its alert.
                if (state.step != devflow::SaveState::Step::Refused) return;
                if (state.status != 0) self->m_verifyStatus = state.status;
                if (!state.messageKey.empty()) alertOnMain(state.messageKey);
            });
        },
        [weak, outcome] {
            auto s = std::static_pointer_cast<AddDeviceViewController>(weak.lock());
            if (!s) return;
            s->m_saving = false;
            // Any outcome other than Stored leaves the screen open with the typed fields intact.
            if (outcome->last.step != devflow::SaveState::Step::Stored) return;
            // Done: said in a notice that fades, over the list the screen goes back to.
            Toast::notice(rt::localizedString("alertMsg6"));
            // on_device_added is copied before back(), so it is called from a local copy after the
            // screen has left. It receives the record as stored, including its row id.
            auto added = s->on_device_added;
            s->back();
            if (added) added(outcome->last.record);
        });
}

void AddDeviceViewController::btnScanClick() {
    auto scanner = ui::make<QRScanViewController>(m_application);
    std::weak_ptr<ViewController> weak = weak_from_this();
    scanner->on_finish = [weak](QRScanViewController& reader, const std::optional<std::string>& text) {
        // The scanner is dismissed first, whether or not a code was read.
        reader.dismissViewController(true);
        if (auto s = std::static_pointer_cast<AddDeviceViewController>(weak.lock())) s->didScanCode(text);
    };
    presentViewController(scanner, true);
}

void AddDeviceViewController::didScanCode(const std::optional<std::string>& text) {
    // Missing text (nothing was read) and unparsable text both lead to the same alert.
    auto code = text ? devform::DeviceQRCode::parse(*text) : std::nullopt;
    if (!code) {
        // Not a device code: the fields keep what the user typed.
        AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("alertMsg4"), std::nullopt,
                        {rt::localizedString("alertOK")})
            ->show();
        return;
    }
    // Only the P2P form's UID and password are set; the form on screen is not switched.
    tfDevUID->setText(code->uuid);
    tfPasswd->setText(code->password);
}

void AddDeviceViewController::btnSearchDeviceAction() {
    // The search screen calls back through weak references, so results that arrive after this
    // screen has closed are dropped.
    auto search = ui::make<BroadcastViewController>(m_qxkry);
    std::weak_ptr<AddDeviceViewController> weak = std::static_pointer_cast<AddDeviceViewController>(shared_from_this());
    search->on_device_found = [weak](const std::string& ipaddr, int port) {
        if (auto self = weak.lock()) self->setLanDevice(ipaddr, port);
    };
    search->on_onvif_found = [weak](const std::string& host, int port, const std::string& name) {
        if (auto self = weak.lock()) self->setOnvifCamera(host, port, name);
    };
    search->setHidesBottomBarWhenPushed(true);
    // Without a navigation controller the search screen is not shown.
    if (auto* nav = navigationController()) nav->pushViewController(search, true);
}

void AddDeviceViewController::setOnvifCamera(const std::string& host, int port, const std::string& name) {
    // The ONVIF form, filled with the camera's address and port; a name only where none was typed.
    if (m_segmentConnect && !m_isOnline) {
        // In the cloud view the form stays P2P, but the ONVIF fields below are still written.
        m_segmentConnect->setSelectedSegmentIndex(kry::formIndex(kry::DeviceForm::Onvif));
        connectValueChanged();
    }
    if (tfOnvAddr) tfOnvAddr->setText(host);
    if (tfOnvPort) tfOnvPort->setText(std::to_string(port));
    if (tfOnvName && tfOnvName->text().empty() && !name.empty()) tfOnvName->setText(name);
}

bool AddDeviceViewController::setStreamAddress(const std::string& address) {
    if (m_isOnline || !m_segmentConnect || !tfCamAddr) return false;
    const StreamAddressParts parts = qxkry::splitStreamAddress(address);
    if (!parts.valid) return false;
    m_segmentConnect->setSelectedSegmentIndex(kry::formIndex(kry::DeviceForm::Stream));
    connectValueChanged();
    tfCamAddr->setText(parts.address);
    // Credentials are copied only when both fields are empty or missing. Example: if a user name
    // is typed and the password is empty, neither field is written.
    if (parts.hadCredentials && (!tfCamUserName || tfCamUserName->text().empty()) &&
        (!tfCamPwd || tfCamPwd->text().empty())) {
        if (tfCamUserName) tfCamUserName->setText(parts.user);
        if (tfCamPwd) tfCamPwd->setText(parts.password);
    }
    return true;
}

// Fills the IP form's fields without switching the form on screen; the search button's title tells
// the user where the answer goes.
void AddDeviceViewController::setLanDevice(const std::string& ipaddr, int port) {
    if (tfIPAddr) tfIPAddr->setText(ipaddr);
    if (tfIPPort) tfIPPort->setText(std::to_string(port));
}

/*
 * A view-controller base for the device form screens. Its constructor binds layout outlets by name
 * to member slots, and setUpForms adds views for the kinds' forms the layout lacks and sets their
 * texts. showOnlyForm then shows one form at a time, and recordFromFields (or the camera and ONVIF
 * readers) turns the shown fields into a DeviceInfo. trialLoginOnWorker runs the facade's trial
 * off the main thread and turns its result into an alert, or into an offer (trust a certificate,
 * set a clock) that runs sure() again through saveAgainWhenFree. The name maps,
 * m_trustedCertificate, m_verifyStatus and m_saving are the state these steps share.
 */
#include "devices/DeviceFormScreen.h"

#include "cloud/AccountUi.h"
#include "devices/DeviceForm.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"

#include <cctype>

using namespace ui;

DeviceFormScreen::DeviceFormScreen(const std::string& layoutName) : ViewController(layoutName) {
    outlet("rootView", &rootView);
    outlet("p2pView", &p2pView);
    outlet("ipView", &ipView);
    outlet("dView", &dView);
    outlet("lbDevName", &lbDevName);
    outlet("lbUuid", &lbUuid);
    outlet("lbPassword", &lbPassword);
    outlet("tfDevName", &tfDevName);
    outlet("tfDevUID", &tfDevUID);
    outlet("tfPasswd", &tfPasswd);
    outlet("lbIPDevName", &lbIPDevName);
    outlet("lbIPAddr", &lbIPAddr);
    outlet("lbIPUserName", &lbIPUserName);
    outlet("lbIPPort", &lbIPPort);
    outlet("lbIPPwd", &lbIPPwd);
    outlet("tfIPDevName", &tfIPDevName);
    outlet("tfIPAddr", &tfIPAddr);
    outlet("tfIPUserName", &tfIPUserName);
    outlet("tfIPPort", &tfIPPort);
    outlet("tfIPPwd", &tfIPPwd);
    outlet("lbDDevName", &lbDDevName);
    outlet("lbDAddr", &lbDAddr);
    outlet("lbDUserName", &lbDUserName);
    outlet("lbDPort", &lbDPort);
    outlet("lbDPasswd", &lbDPasswd);
    outlet("tfDDevName", &tfDDevName);
    outlet("tfDAddr", &tfDAddr);
    outlet("tfDUserName", &tfDUserName);
    outlet("tfDPort", &tfDPort);
    outlet("tfDPasswd", &tfDPasswd);
    outlet("camView", &camView);
    outlet("lbCamName", &lbCamName);
    outlet("lbCamAddr", &lbCamAddr);
    outlet("lbCamSubAddr", &lbCamSubAddr);
    outlet("lbCamUserName", &lbCamUserName);
    outlet("lbCamPwd", &lbCamPwd);
    outlet("lbCamTransport", &lbCamTransport);
    outlet("tfCamName", &tfCamName);
    outlet("tfCamAddr", &tfCamAddr);
    outlet("tfCamSubAddr", &tfCamSubAddr);
    outlet("tfCamUserName", &tfCamUserName);
    outlet("tfCamPwd", &tfCamPwd);
    outlet("onvifView", &onvifView);
    outlet("lbOnvName", &lbOnvName);
    outlet("lbOnvAddr", &lbOnvAddr);
    outlet("lbOnvUserName", &lbOnvUserName);
    outlet("lbOnvPort", &lbOnvPort);
    outlet("lbOnvPwd", &lbOnvPwd);
    outlet("tfOnvName", &tfOnvName);
    outlet("tfOnvAddr", &tfOnvAddr);
    outlet("tfOnvUserName", &tfOnvUserName);
    outlet("tfOnvPort", &tfOnvPort);
    outlet("tfOnvPwd", &tfOnvPwd);
    // The maps hold the addresses of the member slots rather than the views, so they see whatever
    // the layout or buildMissingFormViews later puts into those slots.
    m_formViews = {{"p2pView", &p2pView}, {"ipView", &ipView}, {"dView", &dView}, {"camView", &camView},
                   {"onvifView", &onvifView}};
    m_fields = {{"tfDevName", &tfDevName},     {"tfDevUID", &tfDevUID},       {"tfPasswd", &tfPasswd},
                {"tfIPDevName", &tfIPDevName}, {"tfIPAddr", &tfIPAddr},       {"tfIPUserName", &tfIPUserName},
                {"tfIPPort", &tfIPPort},       {"tfIPPwd", &tfIPPwd},         {"tfDDevName", &tfDDevName},
                {"tfDAddr", &tfDAddr},         {"tfDUserName", &tfDUserName}, {"tfDPort", &tfDPort},
                {"tfDPasswd", &tfDPasswd},     {"tfCamName", &tfCamName},     {"tfCamAddr", &tfCamAddr},
                {"tfCamSubAddr", &tfCamSubAddr}, {"tfCamUserName", &tfCamUserName}, {"tfCamPwd", &tfCamPwd},
                {"tfOnvName", &tfOnvName},     {"tfOnvAddr", &tfOnvAddr},     {"tfOnvUserName", &tfOnvUserName},
                {"tfOnvPort", &tfOnvPort},     {"tfOnvPwd", &tfOnvPwd}};
    m_labels = {{"lbDevName", &lbDevName},         {"lbUuid", &lbUuid},
                {"lbPassword", &lbPassword},       {"lbIPDevName", &lbIPDevName},
                {"lbIPAddr", &lbIPAddr},           {"lbIPUserName", &lbIPUserName},
                {"lbIPPort", &lbIPPort},           {"lbIPPwd", &lbIPPwd},
                {"lbDDevName", &lbDDevName},       {"lbDAddr", &lbDAddr},
                {"lbDUserName", &lbDUserName},     {"lbDPort", &lbDPort},
                {"lbDPasswd", &lbDPasswd},         {"lbCamName", &lbCamName},
                {"lbCamAddr", &lbCamAddr},         {"lbCamSubAddr", &lbCamSubAddr},
                {"lbCamUserName", &lbCamUserName}, {"lbCamPwd", &lbCamPwd},
                {"lbCamTransport", &lbCamTransport}, {"lbOnvName", &lbOnvName},
                {"lbOnvAddr", &lbOnvAddr},         {"lbOnvUserName", &lbOnvUserName},
                {"lbOnvPort", &lbOnvPort},         {"lbOnvPwd", &lbOnvPwd}};
    // A kind's form, fields and labels that have no member of their own bind by their names.
    for (const auto& f : kry::allForms()) {
        if (!m_formViews.count(f.view)) {
            // The outlet and the map point at the same slot, so filling the slot later is seen
            // through both. Names already in a map are skipped, so a form, field or label that
            // several kinds share is bound only once.
            auto& slot = m_otherFormViews[f.view];
            outlet(f.view, &slot);
            m_formViews[f.view] = &slot;
        }
        for (const auto& field : f.fields) {
            if (!m_fields.count(field.outlet)) {
                auto& slot = m_otherFields[field.outlet];
                outlet(field.outlet, &slot);
                m_fields[field.outlet] = &slot;
            }
            // An empty labelOutlet means the field has no label of its own to bind.
            if (!field.labelOutlet.empty() && !m_labels.count(field.labelOutlet)) {
                auto& slot = m_otherLabels[field.labelOutlet];
                outlet(field.labelOutlet, &slot);
                m_labels[field.labelOutlet] = &slot;
            }
        }
    }
    setShouldAutorotate(false);
    setSupportedOrientations(kOrientationPortrait);
}

std::shared_ptr<View> DeviceFormScreen::formView(kry::DeviceForm form) const {
    // Unknown form values are turned away before kindForm is consulted. The result is the slot's
    // current content, which is null while neither the layout nor buildMissingFormViews has filled
    // it.
    if (kry::formIndex(form) < 0) return nullptr;
    if (auto it = m_formViews.find(kry::kindForm(form).view); it != m_formViews.end()) return *it->second;
    return nullptr;
}

std::shared_ptr<TextField> DeviceFormScreen::textField(const std::string& name) const {
    auto it = m_fields.find(name);
    // Both an unknown name and a known name whose slot is still empty give nullptr.
    return it == m_fields.end() ? nullptr : *it->second;
}

std::shared_ptr<TextField> DeviceFormScreen::nameField(kry::DeviceForm form) const {
    if (kry::formIndex(form) < 0) return nullptr;
    const kry::KindForm& f = kry::kindForm(form);
    // A form's first field is taken as its name field; a form without fields has none.
    return f.fields.empty() ? nullptr : textField(f.fields.front().outlet);
}

std::shared_ptr<View> DeviceFormScreen::namedView(const std::string& name, View* within) const {
    // Labels are looked up first, then fields. A name whose slot is empty falls through to a
    // depth-first search of `within`, matched by accessibility label, which is the label
    // buildMissingFormViews gives each field it builds.
    if (auto it = m_labels.find(name); it != m_labels.end() && *it->second) return *it->second;
    if (auto it = m_fields.find(name); it != m_fields.end() && *it->second) return *it->second;
    if (!within) return nullptr;
    for (const auto& v : within->subviews()) {
        if (v->accessibilityLabel() == name) return v;
        if (auto inner = namedView(name, v.get())) return inner;
    }
    return nullptr;
}

bool DeviceFormScreen::readByTable(kry::DeviceForm form) {
    if (kry::formIndex(form) < 0) return false;
    const kry::KindForm& f = kry::kindForm(form);
    // True only when the form's first field has a store function, that is, when the form's fields
    // fill the record through recordFromFields.
    return !f.fields.empty() && f.fields.front().store;
}

// Every required field is checked first, and a missing text field counts as empty. A failed check
// returns before anything is written, so `rec` stays as it was.
bool DeviceFormScreen::recordFromFields(kry::DeviceForm form, DeviceInfo& rec, std::string* alertKey) {
    const kry::KindDescriptor& kind = kry::descriptorOfForm(form);
    for (const auto& f : kind.forms) {
        if (f.form != form) continue;
        for (const auto& field : f.fields) {
            auto tf = textField(field.outlet);
            if (field.required && (!tf || tf->text().empty())) {
                *alertKey = "alertMsg2";
                return false;
            }
        }
        rec.setDeviceKind(kind.kind);
        rec.setReach(DeviceInfo::Reach::Address);
        for (const auto& field : f.fields) {
            auto tf = textField(field.outlet);
            // Fields without a store function are skipped, and a field with no view stores an
            // empty string.
            if (field.store) field.store(rec, tf ? tf->text() : std::string());
            if (tf) tf->resignFirstResponder();
        }
        // `complete` may still refuse with its own alert key, after the record has already been
        // written.
        if (f.complete && !f.complete(rec, alertKey)) return false;
        if (f.showsBack) showRecordInFields(form, rec);
        return true;
    }
    *alertKey = "alertMsg2";
    return false;
}

// Only fields that have both a view and a show function are written.
void DeviceFormScreen::showRecordInFields(kry::DeviceForm form, const DeviceInfo& rec) {
    for (const auto& f : kry::descriptorOfForm(form).forms)
        if (f.form == form)
            for (const auto& field : f.fields)
                if (auto tf = textField(field.outlet); tf && field.show) tf->setText(field.show(rec));
}

// Nothing is built without rootView. Forms that already have a view, or that have no fields, are
// skipped. Rows are 40 apart from a top of 12: three fields give a view 132 high, with fields at y
// 12, 52 and 92. Built views start hidden until showOnlyForm reveals one.
void DeviceFormScreen::buildMissingFormViews() {
    if (!rootView) return;
    constexpr double kRow = 40, kTop = 12;
    for (const auto& f : kry::allForms()) {
        if (formView(f.form) || f.fields.empty()) continue;
        auto view = ui::make<View>();
        view->setFrame(Rect{0, 0, 320, kTop + kRow * double(f.fields.size())});
        view->setBackgroundColor(Color::fromRGB255(0xEF, 0xEF, 0xF4));
        view->setHidden(true);
        double y = kTop;
        for (const auto& field : f.fields) {
            auto label = ui::make<Label>();
            label->setFrame(Rect{20, y, 95, 31});
            label->setFont(Font{"Helvetica", 15, false});
            label->setTextColor(Color::fromRGB255(0x33, 0x33, 0x33));
            if (!field.labelKey.empty()) label->setText(rt::localizedString(field.labelKey));
            view->addSubview(label);
            if (!field.labelOutlet.empty()) m_otherLabels[field.labelOutlet] = label;
            auto tf = ui::make<TextField>();
            tf->setFrame(Rect{115, y, 185, 31});
            tf->setBorderStyle(TextBorderStyle::RoundedRect);
            tf->setFont(Font{"Helvetica", 15, false});
            tf->setSecureTextEntry(field.secure);
            tf->setAccessibilityLabel(field.outlet);
            if (!field.placeholderKey.empty()) tf->setPlaceholder(rt::localizedString(field.placeholderKey));
            view->addSubview(tf);
            // Storing into the slot the constructor registered under this name makes textField
            // find the built field.
            m_otherFields[field.outlet] = tf;
            y += kRow;
        }
        rootView->addSubview(view);
        // This fills the slot registered under the view name, so a later form that names the same
        // view finds it through formView and does not build a second one.
        m_otherFormViews[f.view] = view;
    }
}

void DeviceFormScreen::showOnlyForm(kry::DeviceForm form) {
    // The form is recorded even when it has no view to show.
    m_shownForm = form;
    const auto shown = formView(form);
    for (const auto& f : kry::allForms())
        if (auto v = formView(f.form); v && v != shown) v->setHidden(true);
    if (!shown) return;
    shown->setHidden(false);
    // Two forms may share a view: the one shown puts its labels and placeholders on the view's
    // fields, and shows what the other hides before hiding what it hides itself.
    const kry::KindForm& own = kry::kindForm(form);
    for (const auto& f : kry::allForms())
        if (f.form != form && f.view == own.view)
            for (const auto& name : f.hides)
                if (auto v = namedView(name, shown.get())) v->setHidden(false);
    for (const auto& name : own.hides)
        if (auto v = namedView(name, shown.get())) v->setHidden(true);
    for (const auto& field : own.fields) {
        if (field.labelOutlet.empty()) continue;
        // An empty key clears the text instead of looking up an empty key.
        const auto text = [](const std::string& key) { return key.empty() ? key : rt::localizedString(key); };
        if (auto it = m_labels.find(field.labelOutlet); it != m_labels.end() && *it->second)
            (*it->second)->setText(text(field.labelKey));
        if (auto tf = textField(field.outlet)) tf->setPlaceholder(text(field.placeholderKey));
    }
}

// Returns pointers to the slots, in table order. An outlet listed by several forms appears once
// for each.
std::vector<std::shared_ptr<TextField>*> DeviceFormScreen::allFields() {
    std::vector<std::shared_ptr<TextField>*> out;
    for (const auto& f : kry::allForms())
        for (const auto& field : f.fields)
            if (auto it = m_fields.find(field.outlet); it != m_fields.end()) out.push_back(it->second);
    return out;
}

// Must run while the screen is owned by a shared_ptr, because it uses weak_from_this and
// shared_from_this. Views are built only for forms whose slot is still empty at this point.
void DeviceFormScreen::setUpForms(const std::string& titleKey) {
    setTitle(rt::localizedString(titleKey));
    account::setBackAndSaveButtons(*this, &DeviceFormScreen::back, &DeviceFormScreen::sure);
    buildMissingFormViews();

    for (auto* l : {&lbDevName, &lbIPDevName, &lbDDevName, &lbCamName, &lbOnvName})
        if (*l) (*l)->setText(rt::localizedString("devNameLabel"));
    if (lbUuid) lbUuid->setText(rt::localizedString("devUIDLabel"));
    for (auto* l : {&lbPassword, &lbIPPwd, &lbDPasswd, &lbCamPwd, &lbOnvPwd})
        if (*l) (*l)->setText(rt::localizedString("passwdLabel"));
    if (lbCamAddr) lbCamAddr->setText(rt::localizedString("camAddrLabel"));
    if (lbCamSubAddr) lbCamSubAddr->setText(rt::localizedString("camSubAddrLabel"));
    if (lbCamUserName) lbCamUserName->setText(rt::localizedString("userNameLabel"));
    if (lbCamTransport) lbCamTransport->setText(rt::localizedString("camTransportLabel"));
    if (tfCamAddr) tfCamAddr->setPlaceholder(rt::localizedString("camAddrPlaceholder"));
    if (tfCamSubAddr) tfCamSubAddr->setPlaceholder(rt::localizedString("camSubAddrPlaceholder"));
    if (camView) {
        // The segment order is Auto, TCP, UDP, matching the kTransportSegment constants, and Auto
        // is selected at first.
        m_segmentTransport = ui::make<SegmentedControl>(
            std::vector<std::string>{rt::localizedString("camTransportAuto"), "TCP", "UDP"});
        m_segmentTransport->setFrame(Rect{115, 212, 185, 30});
        m_segmentTransport->setSelectedSegmentIndex(kTransportSegmentAuto);
        m_segmentTransport->setAccessibilityLabel("segmentTransport");
        camView->addSubview(m_segmentTransport);
    }
    if (onvifView) {
        m_lbScheme = ui::make<Label>();
        m_lbScheme->setFrame(Rect{20, 212, 95, 31});
        m_lbScheme->setFont(Font{"Helvetica", 15, false});
        m_lbScheme->setTextColor(Color::fromRGB255(0x33, 0x33, 0x33));
        m_lbScheme->setText(rt::localizedString("onvifSchemeLabel"));
        onvifView->addSubview(m_lbScheme);
        m_segmentScheme = ui::make<SegmentedControl>(std::vector<std::string>{"HTTP", "HTTPS"});
        m_segmentScheme->setFrame(Rect{115, 212, 185, 30});
        m_segmentScheme->setSelectedSegmentIndex(0);
        m_segmentScheme->setAccessibilityLabel("segmentOnvifScheme");
        // The handler holds the screen weakly, so the control does not keep it alive. Switching
        // the scheme changes only the port placeholder, never a port already typed.
        std::weak_ptr<ViewController> weak = weak_from_this();
        m_segmentScheme->addTarget([weak](Control&) {
            auto s = std::static_pointer_cast<DeviceFormScreen>(weak.lock());
            if (s && s->tfOnvPort)
                s->tfOnvPort->setPlaceholder(s->m_segmentScheme->selectedSegmentIndex() == 1 ? "443" : "80");
        }, kValueChanged);
        onvifView->addSubview(m_segmentScheme);
    }
    if (lbIPAddr) lbIPAddr->setText(rt::localizedString("ipLabel"));
    if (lbOnvAddr) lbOnvAddr->setText(rt::localizedString("ipLabel"));
    if (tfOnvAddr) tfOnvAddr->setPlaceholder(rt::localizedString("onvifAddrPlaceholder"));
    if (tfOnvPort) tfOnvPort->setPlaceholder(rt::localizedString("onvifPortPlaceholder"));
    if (lbDAddr) lbDAddr->setText(rt::localizedString("domainLabel"));
    for (auto* l : {&lbIPUserName, &lbDUserName, &lbOnvUserName})
        if (*l) (*l)->setText(rt::localizedString("userNameLabel"));
    for (auto* l : {&lbIPPort, &lbDPort, &lbOnvPort}) if (*l) (*l)->setText(rt::localizedString("portLabel"));
    // If the screen is not a TextFieldDelegate, the cast gives null and the fields get no
    // delegate.
    auto me = std::dynamic_pointer_cast<TextFieldDelegate>(shared_from_this());
    for (auto* f : allFields())
        if (*f) (*f)->setDelegate(me);
}

bool DeviceFormScreen::textFieldShouldReturn(TextField& field) {
    // Return only dismisses the keyboard; it does not move to the next field.
    field.resignFirstResponder();
    return true;
}

void DeviceFormScreen::back() {
    if (auto* nav = navigationController()) nav->popViewController(true);
}

View& DeviceFormScreen::overlayHost() {
    // The navigation controller's view is preferred, so an overlay covers the navigation bar too.
    if (auto* nav = navigationController()) return *nav->view();
    return *view();
}

std::shared_ptr<base::DeviceCatalogue> DeviceFormScreen::catalogue() const { return cloud::catalogueOf(m_account); }

void DeviceFormScreen::alertOnMain(const std::string& key) {
    // The key is captured by value because the alert is shown later on the main queue, while the
    // caller runs on a worker.
    rt::dispatch_async(rt::mainQueue(), [key] { account::showAlert(key); });
}

// Runs on a worker, and returns true only for a positive result. m_verifyStatus keeps the raw
// result of every trial. The certificate, clock and other-host codes reach their offers only for
// kinds that enable them; otherwise they fall through to the general failure branch below.
bool DeviceFormScreen::trialLoginOnWorker(DeviceInfo& rec) {
    const kry::KindDescriptor& kind = kry::descriptorOf(rec);
    // A fingerprint the user trusted through offerTrust goes with the record into the next trial.
    if (kind.trial.trustsCertificate && !m_trustedCertificate.empty()) rec.setCertificate(m_trustedCertificate);
    DeviceInfo learned;
    const int result = m_qxkry->devmanager_trialDevice_deviceInfo(rec, learned);
    m_verifyStatus = result;
    if (result == devform::kCertificateRefused && kind.trial.trustsCertificate && !learned.certificate().empty()) {
        // A certificate that can't be verified (or isn't the one trusted before): the user may
        // trust it for this camera, seeing its fingerprint.
        std::weak_ptr<ViewController> weak = weak_from_this();
        const std::string shown = learned.certificate();
        // True when the record went into the trial already carrying a certificate, so the offer is
        // worded as a changed certificate.
        const bool changed = !rec.certificate().empty();
        rt::dispatch_async(rt::mainQueue(), [weak, shown, changed] {
            if (auto s = std::static_pointer_cast<DeviceFormScreen>(weak.lock())) s->offerTrust(shown, changed);
        });
        return false;
    }
    if (result == devform::kClockOffset && kind.trial.setsClock) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        auto shown = std::make_shared<DeviceInfo>(rec.copy());
        rt::dispatch_async(rt::mainQueue(), [weak, shown] {
            if (auto s = std::static_pointer_cast<DeviceFormScreen>(weak.lock())) s->offerClockSync(*shown);
        });
        return false;
    }
    if (result == devform::kStreamElsewhere && kind.trial.namesOtherHost) {
        // Named, so that the user can tell the camera's own host from the one its stream is on.
        const std::string host = devform::hostOfAddress(learned.mainAddress());
        rt::dispatch_async(rt::mainQueue(), [host] {
            AlertView::make(rt::localizedString("alertTitle"),
                            rt::StringTable::main().format("cam_alertStreamElsewhere", {host.empty() ? "?" : host}), {},
                            {rt::localizedString("alertOK")})
                ->show();
        });
        return false;
    }
    // Zero counts as a failure. For kTransportRefused on a kind that names the transport, the
    // forced transport picks the key: TCP gives "cam_alertRefusesTcp", UDP gives
    // "cam_alertRefusesUdp", and anything else gives "cam_alertRefusesBoth".
    if (result <= 0) {
        auto key = kind.trial.cameraMessages ? devform::cameraStatusMessage(result)
                                             : devform::verifyStatusMessage(result);
        // What the kind tells in its own words.
        if (std::string own = kind.trial.ownMessage(result); !own.empty()) key = own;
        if (result == devform::kTransportRefused && kind.trial.namesTransport) {
            // The transport the user forced is named; an automatic one was refused both ways.
            const int transport = rec.transportValue();
            key = transport == kry::kTransportTcp   ? "cam_alertRefusesTcp"
                  : transport == kry::kTransportUdp ? "cam_alertRefusesUdp"
                                                    : "cam_alertRefusesBoth";
        }
        if (key) alertOnMain(*key);
        return false;
    }
    // A positive trial result is the device's channel count.
    rec.setChannelCount(result);
    // What the trial learned that the record keeps: a stream camera's automatic transport as what
    // worked, what an ONVIF camera said of itself.
    kind.keepLearned(learned, rec);
    rec.setIsOnline(true);
    return true;
}

// Cancel does nothing. Trust stores the fingerprint, which the next trial attaches to the record,
// and then asks for the save to run again.
void DeviceFormScreen::offerTrust(const std::string& fingerprint, bool changed) {
    auto alert = AlertView::make(
        rt::localizedString("alertTitle"),
        rt::StringTable::main().format(changed ? "cam_alertChangedCertificate" : "cam_alertUntrustedCertificate",
                                       {devform::fingerprintLines(fingerprint)}),
        rt::localizedString("alertCancel"), {rt::localizedString("cam_trust")});
    std::weak_ptr<ViewController> weak = weak_from_this();
    alert->on_button = [weak, fingerprint](AlertView& a, int index) {
        auto s = std::static_pointer_cast<DeviceFormScreen>(weak.lock());
        if (!s || index == a.cancelButtonIndex()) return;
        // Trusted for this camera: saved again with it (the record keeps it), once the save that
        // brought the offer has ended.
        s->m_trustedCertificate = fingerprint;
        // 200 tries at 50 ms apart gives the running save up to about ten seconds to end before
        // the retry is dropped.
        s->saveAgainWhenFree(200);
    };
    alert->show();
}

// The clock is set on a global queue and the answer handled on the main queue. Only 1 counts as
// success; any other value is turned into an alert through clockNotSetMessage.
void DeviceFormScreen::offerClockSync(const DeviceInfo& rec) {
    auto alert = AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("cam_alertClock"),
                                 rt::localizedString("alertCancel"), {rt::localizedString("cam_setClock")});
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto record = std::make_shared<DeviceInfo>(rec.copy());
    alert->on_button = [weak, record](AlertView& a, int index) {
        auto s = std::static_pointer_cast<DeviceFormScreen>(weak.lock());
        if (!s || index == a.cancelButtonIndex()) return;
        // The facade pointer is read before leaving the main thread, so the worker block holds the
        // screen only weakly.
        qxkry* sdk = s->m_qxkry;
        rt::dispatch_async(rt::globalQueue(), [weak, sdk, record] {
            const int r = sdk->devmanager_setClock_deviceInfo(*record);
            rt::dispatch_async(rt::mainQueue(), [weak, r] {
                auto s = std::static_pointer_cast<DeviceFormScreen>(weak.lock());
                if (!s) return;
                // The clock call's result replaces the trial result in m_verifyStatus.
                s->m_verifyStatus = r;
                // Set: the save that brought the offer runs again with the camera on our time.
                if (r == 1) s->saveAgainWhenFree(200);
                else account::showAlert(devform::clockNotSetMessage(r));
            });
        });
    };
    alert->show();
}

void DeviceFormScreen::saveAgainWhenFree(int tries) {
    // With no save running, sure() runs at once. Otherwise the check repeats every 50 ms on the
    // main queue until the save ends or the tries run out.
    if (!m_saving) {
        sure();
        return;
    }
    if (tries <= 0) return;
    std::weak_ptr<ViewController> weak = weak_from_this();
    rt::dispatch_after(std::chrono::milliseconds(50), rt::mainQueue(), [weak, tries] {
        if (auto s = std::static_pointer_cast<DeviceFormScreen>(weak.lock())) s->saveAgainWhenFree(tries - 1);
    });
}

// Requires a name and a main address; the sub address is optional. `moved` tells the caller
// whether any address carried credentials.
bool DeviceFormScreen::cameraRecordFromForm(DeviceInfo& rec, bool* moved, std::string* alertKey) {
    *moved = false;
    if (!tfCamName || !tfCamAddr) {
        *alertKey = "alertMsg2";
        return false;
    }
    if (tfCamName->text().empty() || tfCamAddr->text().empty()) {
        *alertKey = "alertMsg2";
        return false;
    }
    // Each address loses what it carried of credentials: they go into the fields, never further.
    std::string user = tfCamUserName ? tfCamUserName->text() : std::string();
    std::string password = tfCamPwd ? tfCamPwd->text() : std::string();
    std::string addresses[2];
    TextField* fields[2] = {tfCamAddr.get(), tfCamSubAddr.get()};
    // The first address carrying credentials fills the user and password fields only when both are
    // empty; otherwise the typed fields win and the address's credentials are dropped. A bad sub
    // address stops with "cam_alertBadAddress" after the main address field has already been
    // rewritten.
    for (int i = 0; i < 2; ++i) {
        if (!fields[i] || fields[i]->text().empty()) continue;
        const StreamAddressParts parts = qxkry::splitStreamAddress(fields[i]->text());
        if (!parts.valid) {
            *alertKey = "cam_alertBadAddress";
            return false;
        }
        if (parts.hadCredentials) {
            if (user.empty() && password.empty()) {
                user = parts.user;
                password = parts.password;
            }
            *moved = true;
        }
        addresses[i] = parts.address;
        fields[i]->setText(parts.address);
    }
    // The user and password fields are rewritten only when credentials were taken out of an
    // address.
    if (*moved) {
        if (tfCamUserName) tfCamUserName->setText(user);
        if (tfCamPwd) tfCamPwd->setText(password);
    }
    rec.setDeviceKind(kry::DeviceKind::Rtsp);
    rec.setIsP2P("0");
    rec.setDevname(tfCamName->text());
    rec.setMainAddress(addresses[0]);
    rec.setSubAddress(addresses[1]);
    rec.setUserName(user);
    rec.setPasswd(password);
    // Without the segment control the transport stays automatic.
    const int segment = m_segmentTransport ? m_segmentTransport->selectedSegmentIndex() : kTransportSegmentAuto;
    rec.setTransportValue(segment == kTransportSegmentTcp   ? kry::kTransportTcp
                          : segment == kTransportSegmentUdp ? kry::kTransportUdp
                                                            : kry::kTransportAuto);
    // A stream camera is always stored with one channel.
    rec.setChannelCount(1);
    return true;
}

bool DeviceFormScreen::onvifRecordFromForm(DeviceInfo& rec, std::string* alertKey) {
    if (!tfOnvName || !tfOnvAddr || tfOnvName->text().empty() || tfOnvAddr->text().empty()) {
        *alertKey = "alertMsg2";
        return false;
    }
    // An address typed with its scheme ("https://host:8443/") picks the protocol and port; what
    // remains must be a host name or address only: nothing that would change the address's path.
    std::string host = tfOnvAddr->text();
    bool https = m_segmentScheme && m_segmentScheme->selectedSegmentIndex() == 1;
    std::string typedPort;
    for (const char* scheme : {"https://", "http://"}) {
        const std::string sc = scheme;
        if (host.size() <= sc.size() || !std::equal(sc.begin(), sc.end(), host.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            continue;
        https = sc == "https://";
        host = host.substr(sc.size());
        while (!host.empty() && host.back() == '/') host.pop_back();
        const auto colon = host.rfind(':');
        // The port is split only at a single colon with something after it, so a text with several
        // colons, such as an IPv6 literal, keeps them all in the host.
        if (colon != std::string::npos && host.find(':') == colon && colon + 1 < host.size()) {
            typedPort = host.substr(colon + 1);
            host.resize(colon);
        }
        tfOnvAddr->setText(host);
        if (!typedPort.empty() && tfOnvPort) tfOnvPort->setText(typedPort);
        if (m_segmentScheme) m_segmentScheme->setSelectedSegmentIndex(https ? 1 : 0);
        if (tfOnvPort) tfOnvPort->setPlaceholder(https ? "443" : "80");
        break;
    }
    if (host.empty()) {
        *alertKey = "alertMsg2";
        return false;
    }
    // Rejects spaces, control bytes, non-ASCII bytes and any character that would add a path,
    // credentials, a query or a fragment.
    for (unsigned char c : host)
        if (c <= 0x20 || c >= 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\') {
            *alertKey = "cam_alertNotOnvif";
            return false;
        }
    std::string port = tfOnvPort ? tfOnvPort->text() : std::string();
    // An empty port takes the scheme's default.
    if (port.empty()) port = https ? "443" : "80";
    const int p = kry::intValue(port);
    // The port must be 1..65535 written in plain decimal: "080" or "+80" fail because to_string
    // gives "80", and any text that is not digits fails the same way.
    if (p <= 0 || p > 65535 || std::to_string(p) != port) {
        *alertKey = "alertMsg2";
        return false;
    }
    rec.setDeviceKind(kry::DeviceKind::Onvif);
    rec.setIsP2P("0");
    rec.setDevname(tfOnvName->text());
    rec.setIpaddr(host);
    rec.setNPort(port);
    rec.setUserName(tfOnvUserName ? tfOnvUserName->text() : std::string());
    rec.setPasswd(tfOnvPwd ? tfOnvPwd->text() : std::string());
    rec.setTransportValue(kry::kTransportAuto); // its streams' (TCP first, UDP when refused)
    rec.setUsesHttps(https);
    rec.setChannelCount(1);
    return true;
}

// Shows a stream camera's record in the camera form. A stored transport other than TCP or UDP
// shows as Auto.
void DeviceFormScreen::showCameraRecord(const DeviceInfo& rec) {
    if (tfCamName) tfCamName->setText(rec.devname());
    if (tfCamAddr) tfCamAddr->setText(rec.mainAddress());
    if (tfCamSubAddr) tfCamSubAddr->setText(rec.subAddress());
    if (tfCamUserName) tfCamUserName->setText(rec.userName());
    if (tfCamPwd) tfCamPwd->setText(rec.passwd());
    if (m_segmentTransport) {
        const int transport = rec.transportValue();
        m_segmentTransport->setSelectedSegmentIndex(transport == kry::kTransportTcp   ? kTransportSegmentTcp
                                                    : transport == kry::kTransportUdp ? kTransportSegmentUdp
                                                                                      : kTransportSegmentAuto);
    }
}

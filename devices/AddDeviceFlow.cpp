/*
 * Runs the add and modify saves as a fixed sequence of steps, each handed in as a callback, and
 * reports every state through tell(), so the handler sees the states in the same order the flow
 * returns them. Anonymous helpers build the Refused states and the cloud registration step that
 * both flows share. duplicateMessage scans the target list before any device is contacted. A
 * missing step callback makes its check refuse, except the rendezvous status, whose check is
 * skipped when it is absent.
 */
#include "devices/AddDeviceFlow.h"

#include "devices/DeviceForm.h"

namespace devflow {

namespace {

// A refused cloud request's alert: the service not reached, or its own refusal.
std::string cloudMessage(int result, const std::string& refusedKey) {
    return result == -1 || result == -2 ? "webacc_alertMsg8" : refusedKey;
}

// The cloud step of a save for the cloud list; nothing when it was accepted.
std::optional<SaveState> registerOnCloud(const base::DeviceCatalogue& catalogue, const CloudStep& step,
                                         const DeviceInfo& record, const std::string& refusedKey,
                                         const StateHandler& onState) {
    SaveState registering;
    registering.step = SaveState::Step::Registering;
    if (onState) onState(registering);
    // The record's channel count picks the cloud kind: a count of 1 sends 2, and any other count
    // sends 1.
    const int kind = kry::intValue(record.nChnNum()) == 1 ? 2 : 1;
    // Without a step the result is -11, which is neither -1 nor -2, so the refusal shows
    // refusedKey and not the unreachable-service alert.
    const int result = step ? step(catalogue.apiToken(catalogue.appInfo()), record, kind) : -11;
    // Only Registering is told here; the caller tells the Refused state, so each refusal reaches
    // the handler once.
    if (result == 0) return std::nullopt;
    SaveState refused;
    refused.step = SaveState::Step::Refused;
    refused.messageKey = cloudMessage(result, refusedKey);
    return refused;
}

// Reports a state and hands it back, so one return statement can both announce the final state and
// answer it.
SaveState tell(SaveState state, const StateHandler& onState) {
    if (onState) onState(state);
    return state;
}

SaveState refusal(std::string key, int status = 0) {
    SaveState s;
    s.step = SaveState::Step::Refused;
    s.messageKey = std::move(key);
    s.status = status;
    return s;
}

} // namespace

std::optional<std::string> duplicateMessage(const DeviceInfo& rec, const std::vector<DeviceInfo>& list) {
    // Devices are checked in list order and the first match wins. The name is compared even when
    // it is empty, while serial, address and domain are compared only when the new record has one.
    // Example: a record whose IP and port match device 3 but whose name matches device 5 gets
    // "addDev_alertMsg2" from device 3.
    for (const auto& d : list) {
        if (d.devname() == rec.devname()) return std::string("addDev_alertMsg1");
        if (!rec.uuid().empty() && d.uuid() == rec.uuid()) return std::string("addDev_alertMsg2");
        if (!rec.ipaddr().empty() && d.ipaddr() == rec.ipaddr() && d.nPort() == rec.nPort())
            return std::string("addDev_alertMsg2");
        if (!rec.domain().empty() && d.domain() == rec.domain() && d.nPort() == rec.nPort())
            return std::string("addDev_alertMsg2");
        if (rec.isCamera() && d.isCamera() && d.mainAddress() == rec.mainAddress())
            return std::string("addDev_alertMsg2");
    }
    return std::nullopt;
}

AddDeviceFlow::AddDeviceFlow(std::shared_ptr<base::DeviceCatalogue> catalogue, base::DeviceListKind list, Steps steps)
    : m_catalogue(std::move(catalogue)), m_list(list), m_steps(std::move(steps)) {}

SaveState AddDeviceFlow::run(DeviceInfo rec, const StateHandler& onState) const {
    // A default SaveState is the Checking step, which is told before any check runs.
    tell(SaveState{}, onState);
    if (auto dup = duplicateMessage(rec, m_catalogue->devices(m_list))) return tell(refusal(*dup), onState);
    // A UID needs the rendezvous server: connected now when the client is offline.
    if (rec.isP2P() == "1" && m_steps.p2pServerStatus && m_steps.p2pServerStatus() == 2 &&
        (!m_steps.p2pServerReconnect || m_steps.p2pServerReconnect() == 0))
        return tell(refusal("alertMsg41"), onState);
    // A domain with no resolver step is refused like one that doesn't resolve. kDomainNotResolved
    // goes into status, so the screen keeps it as its trial result.
    if (!rec.domain().empty() && !(m_steps.resolves && m_steps.resolves(rec.domain())))
        return tell(refusal("alertMsg24", devform::kDomainNotResolved), onState);
    SaveState trying;
    trying.step = SaveState::Step::Trying;
    tell(trying, onState);
    if (!m_steps.trial || !m_steps.trial(rec)) return tell(refusal(""), onState);
    if (m_list == base::DeviceListKind::Cloud)
        if (auto refused = registerOnCloud(*m_catalogue, m_steps.addOnCloud, rec, "webacc_alertMsg4", onState))
            return tell(*refused, onState);
    // add answers the new row's id, or nothing on failure. The id is written into djLsh, which
    // ModifyDeviceFlow later reads to find the row again.
    const auto row = m_catalogue->add(m_list, rec);
    if (!row) return tell(refusal("dev_storeFailed"), onState);
    rec.setDjLsh(std::to_string(*row));
    SaveState stored;
    stored.step = SaveState::Step::Stored;
    stored.record = std::move(rec);
    return tell(stored, onState);
}

ModifyDeviceFlow::ModifyDeviceFlow(std::shared_ptr<base::DeviceCatalogue> catalogue, base::DeviceListKind list,
                                   Steps steps)
    : m_catalogue(std::move(catalogue)), m_list(list), m_steps(std::move(steps)) {}

// Unlike the add flow, this one has no Checking state and no duplicate, rendezvous or domain
// checks; the first state told is Trying.
SaveState ModifyDeviceFlow::run(const DeviceInfo& before, DeviceInfo rec, const StateHandler& onState) const {
    SaveState trying;
    trying.step = SaveState::Step::Trying;
    tell(trying, onState);
    if (!m_steps.trial || !m_steps.trial(rec)) return tell(refusal(""), onState);
    if (m_list == base::DeviceListKind::Cloud)
        if (auto refused = registerOnCloud(*m_catalogue, m_steps.updateOnCloud, rec, "webacc_alertMsg18", onState))
            return tell(*refused, onState);
    // The row must still be there: rewriting a deleted row is no save.
    const int row = kry::intValue(rec.djLsh());
    // A djLsh that reads as 0 or less never reaches modify. On success the lambda overwrites the
    // stored row with the whole edited record.
    const bool written = row > 0 && m_catalogue->modify(m_list, row, [&rec](DeviceInfo& stored) { stored = rec; });
    if (!written) return tell(refusal("dev_storeFailed"), onState);
    // The rebuild callback runs only after a successful write and before Stored is told, and it is
    // given the unchanged before record.
    if (m_steps.stored) m_steps.stored(before, rec);
    SaveState stored;
    stored.step = SaveState::Step::Stored;
    stored.record = std::move(rec);
    return tell(stored, onState);
}

} // namespace devflow

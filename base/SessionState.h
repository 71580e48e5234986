// What the device-session service (DeviceSessions) tells the screens about a device's session, and
// the two small enums it shares with its callers. The service publishes a SessionEvent through the
// events adapter (FacadeEvents) whenever it starts a login or changes what the device list
// stores about a device, so that a screen showing online marks (the Home device tree) follows a
// login, a failure or a lost link that another screen's bring-up found, without asking itself.
#pragma once

namespace base {

// Which device list a record came from: its online state goes there.
enum class DeviceListKind { Local, Cloud };

// The step of a bring-up a result belongs to.
enum class SessionStep { Login, Auxiliary };

enum class SessionState {
    BringingUp, // a login is under way (nothing stored yet)
    Up,         // logged in with its auxiliary link, or found answering by the refresh; stored online
    Failed,     // the login or the auxiliary link failed; logged out and stored offline
    LinkLost,   // a device that was up lost its control link while streaming; stored offline
};

struct SessionEvent {
    int devID = 0;
    DeviceListKind list = DeviceListKind::Local; // the list the state was stored in
    int row = 0;                                 // the device's row id in that list (0: not known)
    SessionState state = SessionState::BringingUp;
    // Up: the login's channel count (1 when the device was found up). Failed: the code of the
    // step that failed. Otherwise 0.
    int code = 0;
    SessionStep step = SessionStep::Login; // Failed: the step that failed
};

} // namespace base

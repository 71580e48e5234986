/*
 * Maps a step and its result code to a string-table key through nested switches, one set per
 * variant. Positive codes give no key, and for some steps zero gives none either.
 */
#include "base/StatusKeyTable.h"

std::optional<std::string> StatusKeyTable::tileKey(StatusStep step, int code) {
    switch (step) {
    case StatusStep::Login:
        // At login only positive codes give no key. A 0 shows "Unknown Error (1)", like any
        // unlisted negative code.
        if (code > 0) return std::nullopt;
        switch (code) {
        case 0: return "Unknown Error (1)";
        case -1: return "P2PError";
        case -2:
        case -3: return "devFailed";
        case -4: return "logining";
        case -11: return "loginFailed";
        case -12: return "devTimeout";
        case -21: return "pwdError";
        case -22: return "devLock";
        case -23: return "devNoUser";
        case -24: return "devLogged";
        case -32: return "loginFailed";
        case -51: return "cam_noVideo";
        case -52: return "live_transportRefused";
        case -53: return "live_otherHost";
        default: return "Unknown Error (1)";
        }
    case StatusStep::SubConnect:
    case StatusStep::VideoConnect:
        if (code > 0) return std::nullopt;
        // A 0 from the auxiliary connection counts as a failure, but from a live connection it
        // shows nothing.
        if (code == 0) return step == StatusStep::SubConnect ? std::optional<std::string>("Unknown Error (2)") : std::nullopt;
        switch (code) {
        case -1: return "P2PError";
        case -2:
        case -3:
        case -11:
        case -21: return "chnFailed";
        case -12: return "chnTimeout";
        case -55: return "streamRestarted"; // a camera's stream that ended by itself
        default: return "Unknown Error (2)";
        }
    case StatusStep::Request:
    case StatusStep::ZeroRequest:
        // Stream requests also treat 0 as success.
        if (code >= 0) return std::nullopt;
        switch (code) {
        case -1:
        case -2:
        case -11:
        case -21: return "chnFailed";
        case -12: return "chnTimeout";
        case -51: return "cam_noVideo";
        case -52: return "live_transportRefused";
        case -53: return "live_otherHost";
        default: return "Unknown Error (3)";
        }
    }
    // Reached only for a step value outside the enum.
    return std::nullopt;
}

std::optional<std::string> StatusKeyTable::singleKey(StatusStep step, int code) {
    // Unlike the tile table, this table shows nothing for 0 at every step.
    if (code >= 0) return std::nullopt;
    switch (step) {
    case StatusStep::Login:
        switch (code) {
        case -1: return "P2PError";
        case -2:
        case -3: return "devFailed";
        case -12: return "devTimeout";
        case -21: return "pwdError";
        case -22: return "devLock";
        case -23: return "devNoUser";
        case -24: return "devLogged";
        case -51: return "cam_noVideo";
        case -52: return "live_transportRefused";
        case -53: return "live_otherHost";
        // For example, -4 shows "loginFailed" here, while the tile table gives "logining" for it.
        default: return "loginFailed"; // -11, -31 and every other code
        }
    case StatusStep::SubConnect:
    case StatusStep::VideoConnect:
        switch (code) {
        case -1: return "P2PError";
        case -2:
        case -3:
        case -11:
        case -21: return "chnFailed";
        case -12: return "chnTimeout";
        case -55: return "streamRestarted";
        // Unlisted connect codes give no key here. For example, -52 gives none, though the tile
        // table shows "Unknown Error (2)" for it.
        default: return std::nullopt;
        }
    case StatusStep::Request:
    case StatusStep::ZeroRequest:
        switch (code) {
        case -1:
        case -2:
        case -11:
        case -21: return "chnFailed";
        case -12: return "chnTimeout";
        case -31:
            // -31 has a message only on the mosaic request ("devNoZero"); a plain stream request
            // shows nothing for it.
            if (step == StatusStep::ZeroRequest) return "devNoZero";
            return std::nullopt;
        case -51: return "cam_noVideo";
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

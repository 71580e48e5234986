// Device result codes: the int that every device operation answers. A value above 0 is success
// (1, a channel count, a connection id or a devID); negative values are failures. One code has
// different causes in different operations; the comments list them all.
//
// Also the login outcome that the control connection reports, how it is read from the device's
// login answer (command 0xb0) and how the device object turns it into a result code. Both
// directions come from one table (kLoginOutcomeTable in ResultCodes.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kry {

// ---- Result codes -------------------------------------------------------------------------------

inline constexpr int kResultSuccess = 1;
// The P2P client is not online (login, connects); no control connection (not logged in); nothing
// playing for a local recording.
inline constexpr int kResultNotOnline = -1;
// P2P connection failed; channel or auxiliary connection missing; record search failed; clock
// request not sent.
inline constexpr int kResultP2PFailed = -2;
// TCP connection or name lookup failed; PTZ on a channel that is not playing; talk block not
// encodable.
inline constexpr int kResultTcpFailed = -3;
// Already logged in, or not logged in; alarm subscription, PTZ or keypad request not sent.
inline constexpr int kResultLoginState = -4;
// A request could not be sent, or failed on the connection.
inline constexpr int kResultSendFailed = -11;
// No answer (or no first frame) within the time limit.
inline constexpr int kResultTimeout = -12;
// Login refused for a wrong password; channel already connected; talk refused.
inline constexpr int kResultRefused = -21;
// Login refused: the account is locked.
inline constexpr int kResultAccountLocked = -22;
// Login refused: no such user.
inline constexpr int kResultNoSuchUser = -23;
// Login refused: the user is already logged in.
inline constexpr int kResultUserLoggedIn = -24;
// The device answered the login itself with a new challenge.
inline constexpr int kResultNewChallenge = -31;
// The device asked for the challenge login without sending its challenge text.
inline constexpr int kResultNoChallengeText = -32;
// A camera's stream: the path does not exist on the camera (RTSP 404).
inline constexpr int kResultNotFound = -41;
// A camera's stream: its video codec is not one the program plays (H.264 and H.265 are).
inline constexpr int kResultUnsupportedCodec = -42;
// A camera's stream address is not an rtsp:// or rtsps:// address, or its credentials can't be
// carried.
inline constexpr int kResultBadAddress = -43;
// A camera's rtsps:// certificate is refused (not trusted, or not for that host).
inline constexpr int kResultCertificate = -44;
// This kind of device has no such operation (PTZ, talk, the keypad, the mosaic, recorded files
// and settings on a standard camera).
inline constexpr int kResultNotSupported = -45;
// An ONVIF camera: the address answers, but not as an ONVIF device.
inline constexpr int kResultNotOnvif = -46;
// An ONVIF camera: no media profile encodes H.264 or H.265.
inline constexpr int kResultNoVideoProfile = -47;
// An ONVIF camera refused the password while its clock is too far from ours for its password
// digest (setting its clock to ours helps).
inline constexpr int kResultClockOffset = -48;
// A camera's stream: it carries no video at all (sound or data only).
inline constexpr int kResultNoVideo = -51;
// A camera's stream: the server refuses to send it over the transport asked for (TCP or UDP; with
// the transport left automatic, over either).
inline constexpr int kResultTransportRefused = -52;
// A camera's stream is on another host (or port) than the one the user gave - a redirect, or an
// address a camera handed out - and that host asks for a password, which is never sent there.
inline constexpr int kResultOtherHost = -53;
// A camera's answer is not one the program takes: larger than it reads, with more streams than it
// looks at, or a redirect it can't follow.
inline constexpr int kResultBadAnswer = -54;
// A camera's stream ended by itself while the camera still answers (a server at the end of the
// file it loops): the stream restarts, the camera is not lost.
inline constexpr int kResultStreamEnded = -55;
// A camera's answer is larger than the program reads (refused before its body).
inline constexpr int kResultAnswerTooLarge = -56;
// No device object with that devID; no device created for that record.
inline constexpr int kResultNoDevice = -100;

// ---- Login outcomes (what the control connection reports) ---------------------------------------

inline constexpr int kLoginPending = 0;        // no usable answer yet
inline constexpr int kLoginNormal = 1;         // accepted
inline constexpr int kLoginSingle = 2;         // accepted; single-connection device
inline constexpr int kLoginConfirming = 3;     // accepted; device that confirms registrations
inline constexpr int kLoginWrongPassword = 11; // refused, reason 0
inline constexpr int kLoginLocked = 12;        // refused, reason 4
inline constexpr int kLoginNoSuchUser = 13;    // refused, reason 1
inline constexpr int kLoginAlreadyIn = 14;     // refused, reason 3; or result 3
inline constexpr int kLoginChallenge = 21;     // reason 127 with challenge text
inline constexpr int kLoginNoChallenge = 22;   // reason 127 without challenge text
inline constexpr int kLoginTimeout = -3;       // no answer within the time limit

inline bool isLoginSuccess(int outcome) {
    return outcome >= kLoginNormal && outcome <= kLoginConfirming;
}

// The result code of a login outcome: the channel count for success (never negative), -(outcome + 10)
// for a refusal, -12 for a time-out, -11 for any other negative value (a send failure). An outcome
// that no table row names (including "pending") never counts as success: it answers -12, as a login
// whose answer was not understood ends as a time-out.
int loginResultCode(int outcome, int channelCount);

// The login outcome that a login answer (a whole 0xb0 packet, header included) carries; 0 when the
// answer leaves the outcome unset (other result or reason bytes, a packet shorter than 32 bytes or
// of another command). Reason 127 gives 21 when the packet has a payload, else 22.
int loginOutcomeFromAnswer(const uint8_t* packet, size_t len);

// The channel count of an accepted login answer: header byte 10, read as an unsigned byte so that
// 128 or more channels never turn into a negative count. 0 for a packet shorter than the header.
int loginAnswerChannelCount(const uint8_t* packet, size_t len);

// One row of the login table: the answer bytes that produce an outcome and the code it maps to.
struct LoginOutcomeRow {
    uint8_t result;    // header byte 8 of the answer
    int reason;        // header byte 9, or -1 for any
    int challengeText; // -1 any, 0 the packet has no payload, 1 it has one
    int outcome;
    int code;
};

// The refusal rows of the table, for callers and tests that want to walk them.
const LoginOutcomeRow* loginOutcomeTable(size_t* count);

} // namespace kry

// What the add-device and modify-device screens share: the alert for each trial-login result,
// the host-name lookup of the domain form, and the text that a device's QR code carries.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace devform {

// The message key shown for a trial-login result, or nothing for a success (a channel count).
// Every failure has a text, so a refused or unanswered login never leaves the screen silent.
std::optional<std::string> verifyStatusMessage(int result);
// The same for a standard camera's trial (DESCRIBE and the first key frame): why its stream
// can't be had (unreachable, no answer in time, refused credentials, no such path, a codec the
// program doesn't play, no video at all, not a stream address, a refused certificate, a transport
// refused, a stream on another host that asks for the password, an answer larger than taken or
// one the program doesn't take).
std::optional<std::string> cameraStatusMessage(int result);

// The facade's code for a camera whose certificate is refused (the trial's `learned` record then
// holds the refused certificate's fingerprint).
constexpr int kCertificateRefused = -44;
// The facade's code for a camera that refuses the transport asked for (the screens name it).
constexpr int kTransportRefused = -52;
// The facade's code for an ONVIF camera that refused the account while its clock is far off: the
// screens offer to set its clock.
constexpr int kClockOffset = -48;
// The message key when setting such a camera's clock failed: refused (-21) or the trial's own.
std::string clockNotSetMessage(int result);

// The facade's code for an ONVIF camera whose stream is on another host that asked for a password
// (which goes only to the camera itself): the trial's `learned` record holds the stream's address,
// and the alert names its host.
constexpr int kStreamElsewhere = -53;
// The host of an address ("rtsp://user@[fe80::1]:554/x" -> "fe80::1"); "" when it has none.
std::string hostOfAddress(const std::string& address);

// A certificate fingerprint ("AB:CD:...") as an alert shows it: eight pairs a line, so that it
// wraps where a reader can compare it.
std::string fingerprintLines(const std::string& fingerprint);

// Result code the screens use when the domain name does not resolve (no login is tried).
constexpr int kDomainNotResolved = -4;

// The first IPv4 address of a host name as dotted text; nothing when it does not resolve.
// Blocks on the system's resolver: call it off the main thread.
std::optional<std::string> domainToIPAddress(const std::string& host);

// The device code of a QR picture: ";;uuid:" UID ";;pwd:" password ";;chn:" count. Text before the
// first marker and after the count is ignored; the count is not used. A code without ";;chn:" has
// an empty password (the UID still counts).
struct DeviceQRCode {
    std::string uuid;
    std::string password;

    // Longest accepted parts: a UID never exceeds this, nor a device password.
    static constexpr size_t kMaxText = 512;
    static constexpr size_t kMaxUuid = 32;
    static constexpr size_t kMaxPassword = 64;

    // The code in `text`, or nothing when the text lacks ";;uuid:" and ";;pwd:" in that order,
    // carries an empty UID, or a part is longer than its bound (or has control characters).
    static std::optional<DeviceQRCode> parse(const std::string& text);
};

// The default name of a new device joining a list with these device names: "Device NN" with the
// number after the list's count, or the first number after it whose name is not taken.
std::string defaultDeviceName(const std::vector<std::string>& listedNames);

} // namespace devform

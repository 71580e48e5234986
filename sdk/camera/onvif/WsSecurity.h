// WS-Security UsernameToken with a password digest (the ONVIF way to send credentials in a SOAP
// header): Digest = Base64(SHA-1(nonce + created + password)), where created is the time on the
// camera's clock, so the caller passes our clock shifted by the offset learned from the camera.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace onvif::wsse {

std::string base64(std::string_view bytes);

// Base64(SHA-1(nonce + created + password)); `nonce` is raw bytes.
std::string passwordDigest(std::string_view nonce, std::string_view created, std::string_view password);

// 16 random bytes.
std::string newNonce();

// The <wsse:Security> header element for `user` with the digest of `password`, created at `created`
// (the camera's time) with `nonce`.
std::string usernameToken(const std::string& user, const std::string& password,
                           std::chrono::system_clock::time_point created, const std::string& nonce);

}  // namespace onvif::wsse

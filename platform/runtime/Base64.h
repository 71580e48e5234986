// Base64 (RFC 4648, with padding) for bytes kept in text: keychain values and lists of passwords.
#pragma once

#include <optional>
#include <string>

namespace rt {

std::string base64Encode(const std::string& bytes);
// Nothing for text that is not base64 of this alphabet with its padding.
std::optional<std::string> base64Decode(const std::string& text);

} // namespace rt

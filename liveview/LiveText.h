// The live view's short form of a localized string, for the screens of this folder (those outside
// namespace live take it with `using live::L;`).
#pragma once

#include "platform/runtime/StringTable.h"

#include <string>

namespace live {

inline std::string L(const std::string& key) { return rt::localizedString(key); }

}  // namespace live

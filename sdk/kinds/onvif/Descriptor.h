#pragma once

#include "sdk/kinds/Kinds.h"

namespace kry::kinds::onvif {

// The kind: its descriptor and its devices' factory.
const Kind& kind();

} // namespace kry::kinds::onvif

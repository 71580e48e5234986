#pragma once

#include "sdk/kinds/Kinds.h"

namespace kry::kinds::recorder {

// The kind: its descriptor and its devices' factory.
const Kind& kind();

} // namespace kry::kinds::recorder

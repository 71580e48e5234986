#pragma once

#include "sdk/kinds/Kinds.h"

namespace kry::kinds::recorder {

const KindDescriptor& descriptor();

} // namespace kry::kinds::recorder

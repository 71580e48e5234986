#pragma once

#include "sdk/kinds/Kinds.h"

namespace kry::kinds::onvif {

const KindDescriptor& descriptor();

} // namespace kry::kinds::onvif

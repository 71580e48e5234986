/*
 * Declares the accessor for the rtsp kind's descriptor.
 */
#pragma once

#include "sdk/kinds/Kinds.h"

namespace kry::kinds::rtsp {

const KindDescriptor& descriptor();

} // namespace kry::kinds::rtsp

/*
 * Declares descriptor(), which returns a constant KindDescriptor reference, in kry::kinds::mjpeg.
 */
#pragma once

#include "sdk/kinds/Kinds.h"

namespace kry::kinds::mjpeg {

const KindDescriptor& descriptor();

} // namespace kry::kinds::mjpeg

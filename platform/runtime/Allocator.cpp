#include "platform/runtime/Allocator.h"

#include <malloc.h>

namespace rt {

bool keepLargeBlocksOutOfPools() {
    // A fixed threshold also switches off the allocator's raising of it.
    return mallopt(M_MMAP_THRESHOLD, int(kLargeBlockBytes)) == 1;
}

} // namespace rt

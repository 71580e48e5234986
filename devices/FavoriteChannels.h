// Adds channels to favourite group 1 (the favourites page's group), each once: a channel the
// group already holds is not added again, and nothing is added while the group cannot be read
// (adding could duplicate rows). Blocks on the store lock; any thread.
#pragma once

#include "base/stores/DevCart.h"

#include <vector>

namespace base {
class DeviceCatalogue;
}

void addChannelsToFavorites(base::DeviceCatalogue& catalogue, const std::vector<DevCart>& carts);

/*
 * Records each cart's channel as a favourite in the catalogue, keyed by its device's djLsh value,
 * skipping carts without device information.
 */
#include "devices/FavoriteChannels.h"

#include "base/DeviceCatalogue.h"

void addChannelsToFavorites(base::DeviceCatalogue& catalogue, const std::vector<DevCart>& carts) {
    for (const auto& c : carts) {
        if (!c.devInfo()) continue;
        catalogue.addFavoriteChannel(kry::intValue(c.devInfo()->djLsh()), c.chnNum());
    }
}

#include "devices/FavoriteChannels.h"

#include "base/stores/FavoritesSqlite.h"
#include "base/stores/StoreLocks.h"

#include <algorithm>
#include <mutex>
#include <optional>

void addChannelsToFavorites(const std::vector<DevCart>& carts) {
    for (const auto& c : carts) {
        if (!c.devInfo()) continue;
        const int devID = kry::intValue(c.devInfo()->djLsh());
        const int chn = c.chnNum();
        std::optional<std::vector<ChnListInfo>> group;
        {
            std::lock_guard g(FavoritesSqlite::lock());
            group = FavoritesSqlite::getChnListFromFavoriteGroup(1);
        }
        if (!group) continue;  // unreadable: adding could duplicate rows
        const bool known = std::any_of(group->begin(), group->end(), [&](const ChnListInfo& r) {
            return r.dev_id == devID && r.selectChnNum == chn;
        });
        if (known) continue;
        std::lock_guard g(FavoritesSqlite::lock());
        FavoritesSqlite::addChnToFavoriteGroup(1, devID, chn);
    }
}

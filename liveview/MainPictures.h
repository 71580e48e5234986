// The size of each channel's main-stream picture as the live players have seen it: a wall that
// chooses streams by its tiles' sizes asks here whether a channel's main picture would fit a tile.
// A channel is named by its device's row (djLsh), the list it came from and its number. One per
// program (live::Services::mainPictures), shared by every player. Main thread only.
#pragma once

#include "platform/ui/Types.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace live {

class MainPictures {
public:
    void seen(const std::string& row, bool cloudList, int channel, const ui::Size& size) {
        if (size.width < 1 || size.height < 1 || channel < 1) return;
        // A bounded list: a program that met more channels than this starts over.
        if (m_sizes.size() >= kMaxChannels && !m_sizes.count({row, cloudList, channel})) m_sizes.clear();
        m_sizes[{row, cloudList, channel}] = size;
    }
    std::optional<ui::Size> of(const std::string& row, bool cloudList, int channel) const {
        auto it = m_sizes.find({row, cloudList, channel});
        if (it == m_sizes.end()) return std::nullopt;
        return it->second;
    }
    static constexpr size_t kMaxChannels = 4096;

private:
    std::map<std::tuple<std::string, bool, int>, ui::Size> m_sizes;
};

} // namespace live

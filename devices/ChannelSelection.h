// The channels ticked on a page of channels (the device list, history, favourites, the channel
// picker), in ticking order, up to a limit: a tick past it changes nothing and shows the page's
// alert. The array itself is shared: the live view keeps the device list's, so that what it
// removes is unticked on the page too. Main thread.
#pragma once

#include "base/stores/DevCart.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// At most this many channels are ticked at once on the home pages and in the channel picker.
constexpr int MaxSelectedChannels = 16;

// Two carts name the same channel when their devices' djLsh texts and their channels are equal.
bool sameChannel(const DevCart& a, const DevCart& b);

class ChannelSelection {
public:
    using Carts = std::shared_ptr<std::vector<DevCart>>;
    enum class Toggle { Ticked, Unticked, Full };

    // `limit` channels at most; a tick past it shows `fullAlert`'s text (by default the sixteen
    // channels' alert; none when fullAlert is empty).
    explicit ChannelSelection(int limit = MaxSelectedChannels);
    ChannelSelection(int limit, std::function<std::string()> fullAlert);

    const Carts& carts() const { return m_carts; }
    bool empty() const { return m_carts->empty(); }
    size_t size() const { return m_carts->size(); }
    int limit() const { return m_limit; }
    void setLimit(int limit) { m_limit = limit; }

    bool contains(const DevCart& cart) const;
    // Whether a channel of that device is ticked.
    bool hasDevice(const DeviceInfo& dev) const;
    // Unticks a ticked channel, ticks another one while there is room, else shows the alert.
    Toggle toggle(const DevCart& cart);
    void assign(std::vector<DevCart> carts) { *m_carts = std::move(carts); }
    void clear() { m_carts->clear(); }
    void removeIf(const std::function<bool(const DevCart&)>& drop);

private:
    Carts m_carts = std::make_shared<std::vector<DevCart>>();
    int m_limit;
    std::function<std::string()> m_fullAlert;
};

/*
 * Keeps the ticked channels in one shared vector, in ticking order and capped at a limit, and
 * answers whether a channel or any channel of a device is ticked. Carts match by channel number
 * plus their devices' djLsh text, so two separate carts for one channel count as one. A toggle
 * removes a matching cart, appends a new one while below the limit, or else shows the alert whose
 * text the stored function gives.
 */
#include "devices/ChannelSelection.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/AlertView.h"

#include <algorithm>

bool sameChannel(const DevCart& a, const DevCart& b) {
    // A cart without device info matches no cart, itself included.
    if (a.chnNum() != b.chnNum() || !a.devInfo() || !b.devInfo()) return false;
    return a.devInfo()->djLsh() == b.devInfo()->djLsh();
}

ChannelSelection::ChannelSelection(int limit)
    : ChannelSelection(limit, [] { return rt::localizedString("alertMsg23"); }) {}

ChannelSelection::ChannelSelection(int limit, std::function<std::string()> fullAlert)
    : m_limit(limit), m_fullAlert(std::move(fullAlert)) {}

bool ChannelSelection::contains(const DevCart& cart) const {
    return std::any_of(m_carts->begin(), m_carts->end(), [&](const DevCart& c) { return sameChannel(c, cart); });
}

bool ChannelSelection::hasDevice(const DeviceInfo& dev) const {
    const std::string id = dev.djLsh();
    return std::any_of(m_carts->begin(), m_carts->end(),
                       [&](const DevCart& c) { return c.devInfo() && c.devInfo()->djLsh() == id; });
}

ChannelSelection::Toggle ChannelSelection::toggle(const DevCart& cart) {
    auto it = std::find_if(m_carts->begin(), m_carts->end(), [&](const DevCart& c) { return sameChannel(c, cart); });
    if (it != m_carts->end()) {
        m_carts->erase(it);
        return Toggle::Unticked;
    }
    // With limit 16 and 16 carts ticked, a new channel skips the append and ends in the alert and
    // Full.
    if (int(m_carts->size()) < m_limit) {
        m_carts->push_back(cart);
        return Toggle::Ticked;
    }
    if (m_fullAlert) {
        ui::AlertView::make(rt::localizedString("alertTitle"), m_fullAlert(), rt::localizedString("alertOK"))->show();
    }
    return Toggle::Full;
}

void ChannelSelection::removeIf(const std::function<bool(const DevCart&)>& drop) { std::erase_if(*m_carts, drop); }

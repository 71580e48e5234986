// DevCart: one channel (counted from 1) of one device; the unit the device tree, history,
// favourites and record search hand to the players. Copies share the device record.
#pragma once

#include "sdk/device/facade/qxkry.h"

#include <memory>

class DevCart {
public:
    std::shared_ptr<DeviceInfo> devInfo() const { return m_devInfo; }
    void setDevInfo(std::shared_ptr<DeviceInfo> info) { m_devInfo = std::move(info); }
    int chnNum() const { return m_chnNum; }
    void setChnNum(int chn) { m_chnNum = chn; }

    // A new cart pointing to the same device record, with the same channel.
    DevCart copy() const { return *this; }

private:
    std::shared_ptr<DeviceInfo> m_devInfo;
    int m_chnNum = 0;
};

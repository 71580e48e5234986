// The two rows of a channel tree: a device (kind and online picture, name, address, the options
// button) and one of its channels (thumbnail, name, tick box).
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/TableViewCell.h"

#include <functional>
#include <memory>
#include <string>

// Shows the stored thumbnail of a device's channel in `image`, or the plain picture when it has
// none; returns what it shows (the file's path, or "dev_pic").
std::string showChannelThumbnail(ui::ImageView& image, int devID, int chnNum, bool cloudList = false);

class DevListCell : public ui::TableViewCell {
public:
    std::string className() const override { return "DevListCell"; }
    // The row's position in its page's device list.
    int index = 0;
    // Notification (optional; the button does nothing without it): the options button was tapped.
    std::function<void(int index)> on_more;

    // One of the eight device images by kind, online mark and whether a channel is ticked.
    void setDeviceState(bool online, bool isIPC, bool isSelected);
    static std::string imageNameFor(bool online, bool isIPC, bool isSelected);
    const std::string& deviceImageName() const { return m_imageName; }

    std::shared_ptr<ui::ImageView> devTypeImage;
    std::shared_ptr<ui::Label> lbDevName;
    std::shared_ptr<ui::Label> lbDevDetail;
    std::shared_ptr<ui::ImageView> btnMoreImg;
    std::shared_ptr<ui::Button> btnMore;

protected:
    DevListCell();

private:
    std::string m_imageName;
};

class ChnListCell : public ui::TableViewCell {
public:
    std::string className() const override { return "ChnListCell"; }
    std::shared_ptr<ui::ImageView> chnImage;
    std::shared_ptr<ui::Label> lbChnName;
    std::shared_ptr<ui::Button> btnCheck;
    // The picture shown: a thumbnail file's path, or "dev_pic" when the channel has none.
    std::string picture;

    // Shows the channel's stored thumbnail, or the plain picture when it has none.
    void showThumbnail(int devID, int chnNum, bool cloudList = false);

protected:
    ChnListCell();
};

// The two rows of a channel tree: a device (kind and online picture, name, address, the options
// button) and one of its channels (thumbnail, name, tick box).
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/TableViewCell.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Shows the stored thumbnail of a device's channel in `image`, or the plain picture when it has
// none; returns what it shows (the file's path, or "dev_pic").
std::string showChannelThumbnail(ui::ImageView& image, int devID, int chnNum, bool cloudList = false);
// Whether `paths` (thumbnails just written) hold the channel's thumbnail.
bool thumbnailWritten(const std::vector<std::string>& paths, int devID, int chnNum, bool cloudList = false);

// While it lives, `written` runs on the main thread with the paths of each batch of thumbnails
// written in the background (a live view that closed saves its last pictures so): a page shows
// the rows of those channels again. Made and dropped on the main thread.
class ThumbnailWatch {
public:
    explicit ThumbnailWatch(std::function<void(const std::vector<std::string>& paths)> written);
    ~ThumbnailWatch();
    ThumbnailWatch(const ThumbnailWatch&) = delete;
    ThumbnailWatch& operator=(const ThumbnailWatch&) = delete;

private:
    uint64_t m_observer = 0; // rt::NotificationCenter's
};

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
    // The channel whose thumbnail it is (set by showThumbnail).
    int devID = 0, chnNum = 0;
    bool cloudList = false;

    // Shows the channel's stored thumbnail, or the plain picture when it has none.
    void showThumbnail(int devID, int chnNum, bool cloudList = false);
    // Shows the thumbnail again when `paths` (thumbnails just written) hold its channel's.
    void thumbnailsWritten(const std::vector<std::string>& paths);

protected:
    ChnListCell();
};

/*
 * Builds the two channel-tree cells with fixed-frame subviews, and provides helpers that keep
 * channel thumbnails current. showChannelThumbnail asks ThumbnailManager for a stored file and
 * falls back to "dev_pic". thumbnailWritten matches a batch of written paths against a channel's
 * file name. ThumbnailWatch subscribes to ThumbnailManager::kThumbnailsWritten for its lifetime
 * and forwards each batch. ChnListCell remembers its channel in showThumbnail, so
 * thumbnailsWritten redraws only when that channel's file is in the batch.
 */
#include "devices/ChannelCells.h"

#include "base/stores/MediaFileStores.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"

#include <algorithm>
#include <vector>

using namespace ui;

DevListCell::DevListCell() : TableViewCell(CellStyle::Default, "DevListCell") {
    setSelectionStyle(CellSelectionStyle::None);
    auto& cv = contentView();
    devTypeImage = ui::make<ImageView>(Rect{12, 11, 48, 48});
    lbDevName = ui::make<Label>(Rect{72, 14, 190, 22});
    lbDevName->setFont(boldSystemFont(16));
    lbDevDetail = ui::make<Label>(Rect{72, 38, 190, 18});
    lbDevDetail->setFont(systemFont(13));
    lbDevDetail->setTextColor(Color{0.45, 0.47, 0.5, 1});
    btnMoreImg = ui::make<ImageView>(Rect{282, 25, 20, 20});
    btnMoreImg->setImage(Image::named("home_more"));
    // The 50 x 50 button lies over the 20 x 20 image, so the tap area is larger than the picture.
    btnMore = ui::make<Button>(Rect{266, 10, 50, 50});
    btnMore->setAccessibilityLabel("more");
    btnMore->addTarget([this](Control&) {
        // index is read at tap time, so a reused cell reports the row it shows now.
        if (on_more) on_more(index);
    }, kTouchUpInside);
    for (auto v : std::vector<std::shared_ptr<View>>{devTypeImage, lbDevName, lbDevDetail, btnMoreImg, btnMore})
        cv.addSubview(v);
}

std::string DevListCell::imageNameFor(bool online, bool isIPC, bool isSelected) {
    // For example, an online IPC that is selected gives "home_ipc_online_selected", and an offline
    // DVR that is not gives "home_dvr_offline": two choices for each of three flags make eight
    // names.
    std::string name = isIPC ? "home_ipc_" : "home_dvr_";
    name += online ? "online" : "offline";
    if (isSelected) name += "_selected";
    return name;
}

void DevListCell::setDeviceState(bool online, bool isIPC, bool isSelected) {
    // The name is kept so deviceImageName can report which picture is shown.
    m_imageName = imageNameFor(online, isIPC, isSelected);
    devTypeImage->setImage(Image::named(m_imageName));
}

ChnListCell::ChnListCell() : TableViewCell(CellStyle::Default, "ChnListCell") {
    setSelectionStyle(CellSelectionStyle::None);
    auto& cv = contentView();
    chnImage = ui::make<ImageView>(Rect{40, 7, 68, 51});
    lbChnName = ui::make<Label>(Rect{120, 21, 140, 22});
    lbChnName->setFont(systemFont(15));
    btnCheck = ui::make<Button>(Rect{272, 18, 30, 30});
    btnCheck->setImage(Image::named("home_chn_check"), kStateNormal);
    btnCheck->setImage(Image::named("home_chn_checked"), kStateSelected);
    btnCheck->setUserInteractionEnabled(false);  // the row tap ticks
    for (auto v : std::vector<std::shared_ptr<View>>{chnImage, lbChnName, btnCheck}) cv.addSubview(v);
}

std::string showChannelThumbnail(ImageView& image, int devID, int chnNum, bool cloudList) {
    if (auto thumb = ThumbnailManager::getPathWithDeviceID(devID, chnNum, cloudList)) {
        image.setImage(Image::fromFile(*thumb));
        // The path returned lets a caller tell which file, if any, is on screen.
        return *thumb;
    }
    image.setImage(Image::named("dev_pic"));
    return "dev_pic";
}

bool thumbnailWritten(const std::vector<std::string>& paths, int devID, int chnNum, bool cloudList) {
    // Channels with non-positive ids never match. Only the last path component is compared with
    // ThumbnailManager::fileName, so the directory in the paths does not matter.
    if (devID <= 0 || chnNum <= 0) return false;
    const std::string name = ThumbnailManager::fileName(devID, chnNum, cloudList);
    return std::any_of(paths.begin(), paths.end(),
                       [&](const std::string& p) { return rt::Files::lastComponent(p) == name; });
}

ThumbnailWatch::ThumbnailWatch(std::function<void(const std::vector<std::string>& paths)> written) {
    m_observer = rt::NotificationCenter::defaultCenter().addObserver(
        ThumbnailManager::kThumbnailsWritten, [written = std::move(written)](const rt::Notification& n) {
            std::vector<std::string> paths;
            // Entries that are not strings, or a userInfo that is not an array, are ignored, and
            // an empty result does not call `written`.
            if (n.userInfo.is_array())
                for (const auto& p : n.userInfo)
                    if (p.is_string()) paths.push_back(p.get<std::string>());
            if (!paths.empty()) written(paths);
        });
}

// Copies are deleted, so only one destructor removes this observer.
ThumbnailWatch::~ThumbnailWatch() { rt::NotificationCenter::defaultCenter().removeObserver(m_observer); }

void ChnListCell::showThumbnail(int devID, int chnNum, bool cloudList) {
    // The channel is stored so thumbnailsWritten can tell whether a new batch concerns this row.
    this->devID = devID;
    this->chnNum = chnNum;
    this->cloudList = cloudList;
    picture = showChannelThumbnail(*chnImage, devID, chnNum, cloudList);
}

void ChnListCell::thumbnailsWritten(const std::vector<std::string>& paths) {
    if (thumbnailWritten(paths, devID, chnNum, cloudList)) showThumbnail(devID, chnNum, cloudList);
}

// The two picture stores: snapshots in the snapshots folder (MediaFolders::snapshots(), named
// by the local time and what they show, "yyyy-MM-dd-HH-mm-ss <device> ch<N>.png"; those an earlier
// version kept in Documents/Photo are listed too), and one thumbnail per device channel in the
// thumbnails folder (rt::Paths::thumbnails(), "%i-%02i.png" from the device's row id and the
// channel). Class operations only; no locking: every write is atomic, so a reader never sees half
// a file.
#pragma once

#include "platform/media/Image.h"

#include <optional>
#include <string>
#include <vector>

class PhotoManager {
public:
    static void createPhotoFolder();
    // The folder new snapshots go to.
    static std::string getFilePathName();
    // Full paths of the entries whose extension is exactly "png", of the snapshots folder and of
    // the folder of earlier versions.
    static std::vector<std::string> getArrayByPhotoPath();
    // Writes the picture as a new snapshot named by the time and `label` (MediaNames::label). A
    // snapshot taken in the same second as an existing one gets the name "<name>_N.png", so
    // neither is lost. The new file's path; nothing when it could not be written.
    static std::optional<std::string> writeImage(const rt::Image& image, const std::string& label);
    static bool writeImage(const rt::Image& image) { return writeImage(image, std::string()).has_value(); }
};

class ThumbnailManager {
public:
    // Posted (rt::NotificationCenter, on the main thread) after thumbnails were written in the
    // background, with the paths written as its userInfo (a JSON array): the views that show
    // thumbnails read them again.
    static constexpr const char* kThumbnailsWritten = "ThumbnailsWritten";

    static void createThumbnailFolder();
    static void deleteThumbnailFolder();
    static std::string getFilePathName();
    static std::vector<std::string> getArrayByThumbnailPath();
    // The thumbnail's path when the folder holds a file of exactly that name.
    // cloudList: the device id is a row of the cloud device list, whose thumbnails have names of
    // their own ("p2p-<id>-<channel>.png"), so a local device with the same row id keeps its own.
    static std::optional<std::string> getPathWithDeviceID(int deviceID, int channel, bool cloudList = false);
    // Writes (or replaces) the thumbnail of a device channel, creating the folder when missing;
    // the path on success.
    static std::optional<std::string> writeImage(const rt::Image& image, int deviceID, int channel,
                                                 bool cloudList = false);

    static std::string fileName(int deviceID, int channel, bool cloudList = false);
};

// The alarm-picture cache: the folder "EventImage" under Documents, one PNG file per picture,
// named by the picture's object key. Pictures are never aged or deleted.
//
// A key names a file only when it is a plain file name: keys that are empty, longer than 255
// bytes, "." or that hold "/", "\\", ".." or a control character are refused (a miss on reading,
// nothing written), so no answer or push can reach outside the folder.
#pragma once

#include "platform/media/Image.h"

#include <string>

class EventImageArchive {
public:
    // Documents + "/EventImage".
    static std::string getFilePathName();
    // Creates the folder (and missing parents) unless it exists; true when it exists afterwards.
    static bool createThumbnailFolder();
    static bool isSafeKey(const std::string& key);
    // The cached picture of the key; an empty image when there is none, the file holds no image,
    // or the key is refused.
    static rt::Image getImageWithKey(const std::string& key);
    // Writes the picture as PNG atomically under the key, replacing a file of that name. Does
    // nothing (false) for an empty image, a refused key, or when a folder of that name is there.
    static bool saveImage(const rt::Image& image, const std::string& key);
};

// The phone's photo album on a desktop: a folder of PNG files, $XDG_PICTURES_DIR/krymobile (the
// variable, else the user's ~/.config/user-dirs.dirs entry), else ~/Pictures/krymobile. Pictures
// are named by the time they were saved ("yyyy-MM-dd-HH-mm-ss.png", "-2", "-3"... when that name
// is taken) and written atomically. Failures are reported, never hidden. Thread-safe.
#pragma once

#include "platform/media/Image.h"

#include <functional>
#include <mutex>
#include <string>

namespace svc {

class PhotoAlbum {
public:
    struct Result {
        bool ok = false;
        std::string path;  // the saved file
        std::string error; // why it failed
    };

    static PhotoAlbum& shared();

    // The album folder (not created).
    std::string folder() const;
    // Tests and the program's options may point the album elsewhere; empty returns to the rule.
    void setFolder(const std::string& folder);

    Result saveImage(const rt::Image& image);
    // Saves on a global queue; the completion (when given) runs on the main queue.
    void saveImageAsync(const rt::Image& image, std::function<void(const Result&)> completion = nullptr);

    // The folder rule: the variable's value, else the user-dirs entry, else <home>/Pictures, plus
    // "krymobile". Empty when there is no user home either.
    static std::string resolveFolder(const char* xdgPicturesDir, const char* xdgConfigHome, const char* userHome);

private:
    mutable std::mutex m_mutex;
    std::string m_folder;
};

} // namespace svc

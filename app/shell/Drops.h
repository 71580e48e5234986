// What the program does with what another program drops on its window (ui::Window::on_drop):
//   - an MP4 recording (known by its first box, "ftyp", never by its name) plays in the media
//     library's player, pushed over the screen the selected tab shows (or, when that player shows
//     already, in it);
//   - an RTSP address (the text dropped, or a small file that holds one) opens Home's Add Device
//     screen at its RTSP form, filled in, a user and password in the address moved into their
//     fields; an Add Device screen already on top takes it;
//   - anything else is said in a notice to be neither, and so is an address while Home shows the
//     cloud list (which takes no cameras), or a drop while something covers the shell (the
//     passcode screen, the first-run chooser, an alert, a screen presented over the tabs).
// Of a drop of several files the first usable one is opened (only the first kMaxItems are looked
// at). What is read of a file is bounded: kMaxAddressFile bytes at most, from a regular file only
// (a pipe or a device is never read), off the main thread.
#pragma once

#include "platform/ui/Window.h"

#include <cstddef>
#include <memory>
#include <string>

class AppDelegate;

namespace app {

struct DroppedItem {
    enum class Kind { Movie, StreamAddress, Neither };
    Kind kind = Kind::Neither;
    std::string path;     // the file dropped ("" for a text)
    std::string address;  // StreamAddress: the address as it was given (credentials and all)
    bool unreadable = false; // Neither: a file that could not be opened or read
};

constexpr size_t kMaxAddressFile = 4096;  // a file holding an address is at most this long
constexpr size_t kMaxDroppedText = 4096;  // a longer text is no address
constexpr size_t kMaxItems = 16;          // files of one drop looked at

// What one dropped file is. Blocking (reads the file); any thread.
DroppedItem classifyFile(const std::string& path);
// What a dropped text is (an address on its first line that is not a "#" comment).
DroppedItem classifyText(const std::string& text);
// The first usable item of a drop (its files in order, then its text); else the first item.
DroppedItem classifyDrop(const ui::Window::Drop& drop);

// Opens what is dropped, through the application delegate's shell. Main thread.
class DropHandler : public std::enable_shared_from_this<DropHandler> {
public:
    explicit DropHandler(AppDelegate& app) : m_app(&app) {}
    // The window's on_drop: the drop is looked at on a global queue, then opened on the main queue
    // (if this handler still lives). True when it holds anything to look at.
    bool take(const ui::Window::Drop& drop);
    // Opens a classified item now.
    void open(const DroppedItem& item);

private:
    void openMovie(const std::string& path);
    void openAddress(const std::string& address);

    AppDelegate* m_app;
};

} // namespace app

#include "app/shell/Drops.h"

#include "app/shell/AppDelegate.h"
#include "devices/AddDeviceViewController.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/Toast.h"
#include "playback/medialib/RecordPlayerViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

// An address given longer than this is no address anyone typed.
constexpr size_t kMaxAddress = 2048;

bool startsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

std::string trimmed(const std::string& s) {
    size_t from = 0, to = s.size();
    while (from < to && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(s[to - 1]))) --to;
    return s.substr(from, to - from);
}

// The stream address a text gives: its first line that is not empty nor a "#" comment (a playlist
// names its streams so), when that line is an RTSP address with nothing else on it.
std::string addressIn(std::string text) {
    if (text.size() > kMaxDroppedText) return {};
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3); // a byte-order mark
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        const std::string line = trimmed(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (!line.empty() && line.front() != '#') {
            if (line.size() > kMaxAddress) return {};
            if (!startsWithNoCase(line, "rtsp://") && !startsWithNoCase(line, "rtsps://")) return {};
            // One address: no spaces or control characters within it.
            if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
                return {};
            return qxkry::splitStreamAddress(line).valid ? line : std::string();
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return {};
}

// Up to `limit` bytes from the start of an open file.
bool readUpTo(int fd, size_t limit, std::string& out) {
    out.assign(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
    }
    out.resize(got);
    return true;
}

void notice(const std::string& key, const std::string& what = {}) {
    ui::Toast::notice(what.empty() ? rt::localizedString(key) : rt::StringTable::main().format(key, {what}));
}

} // namespace

DroppedItem classifyText(const std::string& text) {
    DroppedItem item;
    item.address = addressIn(text);
    if (!item.address.empty()) item.kind = DroppedItem::Kind::StreamAddress;
    return item;
}

DroppedItem classifyFile(const std::string& path) {
    DroppedItem item;
    item.path = path;
    // Never blocks on opening (a pipe with no writer), never takes a terminal, and a pipe or a
    // device is not read at all.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        item.unreadable = true;
        return item;
    }
    struct stat st {};
    std::string head;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool read = regular && readUpTo(fd, kMaxAddressFile, head);
    ::close(fd);
    if (!regular) return item;
    if (!read) {
        item.unreadable = true;
        return item;
    }
    // An MP4 (or another ISO media file) begins with its "ftyp" box, of a plausible size.
    if (head.size() >= 8 && head.compare(4, 4, "ftyp") == 0) {
        const uint32_t size = uint32_t(uint8_t(head[0])) << 24 | uint32_t(uint8_t(head[1])) << 16 |
                              uint32_t(uint8_t(head[2])) << 8 | uint32_t(uint8_t(head[3]));
        if (size >= 8 && size <= kMaxAddressFile) {
            item.kind = DroppedItem::Kind::Movie;
            return item;
        }
    }
    // A file that holds an address is small: all of it was read.
    if (st.st_size >= 0 && size_t(st.st_size) <= kMaxAddressFile && head.size() == size_t(st.st_size)) {
        item.address = addressIn(head);
        if (!item.address.empty()) item.kind = DroppedItem::Kind::StreamAddress;
    }
    return item;
}

DroppedItem classifyDrop(const ui::Window::Drop& drop) {
    std::optional<DroppedItem> first;
    const size_t files = std::min(drop.files.size(), kMaxItems);
    for (size_t i = 0; i < files; ++i) {
        DroppedItem item = classifyFile(drop.files[i]);
        if (item.kind != DroppedItem::Kind::Neither) return item;
        if (!first) first = std::move(item);
    }
    if (!drop.text.empty()) {
        DroppedItem item = classifyText(drop.text);
        if (item.kind != DroppedItem::Kind::Neither || !first) return item;
    }
    return first.value_or(DroppedItem{});
}

bool DropHandler::take(const ui::Window::Drop& drop) {
    if (drop.files.empty() && drop.text.empty()) return false;
    // A copy bounded before it leaves: a text far longer than any address is no address anyway.
    ui::Window::Drop bounded;
    bounded.files.assign(drop.files.begin(), drop.files.begin() + std::ptrdiff_t(std::min(drop.files.size(), kMaxItems)));
    bounded.text = drop.text.size() > kMaxDroppedText ? drop.text.substr(0, kMaxDroppedText + 1) : drop.text;
    std::weak_ptr<DropHandler> weak = weak_from_this();
    rt::dispatch_async(rt::globalQueue(), [weak, bounded] {
        DroppedItem item = classifyDrop(bounded);
        rt::dispatch_async(rt::mainQueue(), [weak, item] {
            if (auto self = weak.lock()) self->open(item);
        });
    });
    return true;
}

void DropHandler::open(const DroppedItem& item) {
    if (item.kind == DroppedItem::Kind::Neither) {
        if (item.path.empty()) notice("drop_textNotAddress");
        else notice(item.unreadable ? "drop_unreadable" : "drop_neither", rt::Files::lastComponent(item.path));
        return;
    }
    // Nothing opens past the passcode, nor under what covers the shell.
    if (m_app->passcodeShown()) return notice("drop_locked");
    auto tabs = m_app->mainTabBarController();
    if (!tabs || m_app->defaultView() || !ui::AlertView::visibleAlerts().empty() || tabs->presentedViewController())
        return notice("drop_busy");
    // The phone's screens are portrait: a player turned to landscape turns back first.
    if (auto window = m_app->window(); window && window->orientation() != ui::Orientation::Portrait &&
                                       !window->deviceOrientationChanged(ui::Orientation::Portrait))
        return notice("drop_busy");
    if (item.kind == DroppedItem::Kind::Movie) openMovie(item.path);
    else openAddress(item.address);
}

void DropHandler::openMovie(const std::string& path) {
    auto tabs = m_app->mainTabBarController();
    auto* nav = dynamic_cast<ui::NavigationController*>(tabs->selectedViewController());
    if (!nav) return notice("drop_busy");
    // The media library's player, on top of what the tab shows; one already there plays the file.
    if (auto* shown = dynamic_cast<RecordPlayerViewController*>(nav->topViewController())) {
        shown->setFilePath(path);
        shown->setMoviePlayURL();
        return;
    }
    auto player = ui::make<RecordPlayerViewController>();
    player->setTitle(rt::localizedString("videoPlay"));
    player->setHidesBottomBarWhenPushed(true);
    player->setFilePath(path);
    player->setMoviePlayURL();
    nav->pushViewController(player, true);
}

void DropHandler::openAddress(const std::string& address) {
    auto tabs = m_app->mainTabBarController();
    auto home = std::dynamic_pointer_cast<HomeViewController>(m_app->homeViewController());
    auto* nav = home ? home->navigationController() : nullptr;
    if (!home || !nav || !home->devListView()) return notice("drop_busy");
    // Cameras go to the local list; the cloud list's form takes P2P devices only.
    if (home->devListView()->isOnline()) return notice("drop_cloudList");
    tabs->setSelectedIndex(0);
    std::shared_ptr<AddDeviceViewController> add;
    if (!nav->viewControllers().empty())
        add = std::dynamic_pointer_cast<AddDeviceViewController>(nav->viewControllers().back());
    if (!add) add = home->devListView()->openAddDevice();
    if (!add) return notice("drop_busy");
    if (add->isOnline()) return notice("drop_cloudList");
    add->view(); // its form, loaded
    if (!add->setStreamAddress(address)) notice("drop_textNotAddress");
}

} // namespace app

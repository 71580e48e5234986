/*
 * Implements the pieces both zero-channel screens share: the mosaic mode tables, build-date
 * parsing, the capability gate over the version text and build date, the blocking bring-up
 * request, and the status display. The functions work only on their arguments, and the display
 * methods skip any control that is null.
 */
#include "liveview/ZeroChannelLink.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace live {

namespace {

// Accepts only when the whole text is consumed: "", "12a" and a value that overflows int are all
// rejected.
bool number(std::string_view text, int& out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}
} // namespace

int ZeroMosaicMode::pictures(int mode) {
    switch (mode) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 9;
    case 4: return 16;
    default: return 0;
    }
}

int ZeroMosaicMode::firstMode(int channels) {
    switch (channels) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 4;
    }
}

// Composes the two tables: 8 channels gives mode 3, which asks for 9 pictures.
int ZeroMosaicMode::keypadPictures(int channels) { return pictures(firstMode(channels)); }

std::optional<std::array<int, 3>> parseBuildDate(const std::string& text) {
    std::array<int, 3> v{};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        // The first two fields end at a '-' and the last runs to the end, so "2014-5-15-1" fails
        // in the third field.
        const size_t end = i < 2 ? text.find('-', start) : text.size();
        if (end == std::string::npos) return std::nullopt;
        if (!number(std::string_view(text).substr(start, end - start), v[size_t(i)])) return std::nullopt;
        start = end + 1;
    }
    return v;
}

bool zeroChannelAllowed(const ZeroCapability& cap, bool typeAllows, bool isP2P) {
    if (cap.zeroAbility) return true;
    if (!typeAllows) return false;
    const std::string& v = cap.version;
    static const std::string prefix = "1.6.0000.";
    // The first character must be the digit 0 or 1, or the version is refused before the prefix
    // check.
    if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) || v[0] - '0' > 1) return false;
    if (v.compare(0, prefix.size(), prefix) != 0) return false;
    // The number that follows the prefix (its leading digits).
    std::string_view rest = std::string_view(v).substr(prefix.size());
    size_t n = 0;
    // Only the leading digits count: "1.6.0000.3.2" gives 3, and no digit after the prefix leaves
    // an empty text that number refuses.
    while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n])))
        ++n;
    int s = 0;
    if (!number(rest.substr(0, n), s)) return false;
    if (!isP2P) return s > 1;
    if (s > 3) return true;
    if (s < 3) return false;
    auto date = parseBuildDate(cap.buildDate);
    // std::array compares element by element, so {2014, 6, 1} passes and {2014, 5, 14} does not.
    // An unparsable date is refused.
    return date && *date >= std::array<int, 3>{2014, 5, 15};
}

int bringUpDevice(base::DeviceSessions& sessions, int devID, bool isCloudList, bool reconnect,
                  std::function<bool()> leaving, const std::function<void(StatusStep, int)>& show,
                  std::shared_ptr<void> hold) {
    base::DeviceSessions::Request r;
    r.devID = devID;
    r.list = isCloudList ? base::DeviceListKind::Cloud : base::DeviceListKind::Local;
    r.retry = reconnect;
    // The mosaic streams over the auxiliary link: a device logged in without one (or whose
    // auxiliary link went) gets it opened.
    r.auxiliaryRequired = true;
    r.leaving = std::move(leaving);
    // show is captured by reference, so the reference is valid only while bringUpDevice is
    // running.
    r.onStep = [&show](base::SessionStep step, int code) { show(statusStepOf(step), code); };
    r.hold = std::move(hold);
    return sessions.bringUp(r).code;
}

void LinkStatusDisplay::busy() const {
    if (activity) {
        activity->setHidden(false);
        activity->startAnimating();
    }
    if (label) {
        label->setHidden(false);
        label->setText(rt::localizedString("connecting"));
    }
    if (retry) retry->setHidden(true);
}

void LinkStatusDisplay::playing() const {
    if (activity) {
        activity->stopAnimating();
        activity->setHidden(true);
    }
    if (retry) retry->setHidden(true);
    if (label) label->setHidden(true);
}

std::optional<std::string> LinkStatusDisplay::failed(StatusStep step, int code) const {
    if (code >= 1) return std::nullopt;
    auto key = StatusKeyTable::singleKey(step, code);
    if (activity) {
        activity->stopAnimating();
        activity->setHidden(true);
    }
    // Without a table key the label keeps its earlier text and visibility, while the spinner still
    // stops and retry still shows.
    if (key && label) {
        label->setHidden(false);
        label->setText(rt::localizedString(*key));
    }
    if (retry) retry->setHidden(false);
    return key;
}

} // namespace live

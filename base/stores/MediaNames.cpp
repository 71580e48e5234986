/*
 * Builds the label that media file names carry from a device name and a channel, and puts a label
 * before a file name's extension.
 */
#include "base/stores/MediaNames.h"

#include "sdk/device/facade/qxkry.h"

namespace MediaNames {

namespace {

// The length of the UTF-8 character at `i` (0 when the bytes there are not one).
size_t characterAt(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Lead bytes C2–DF start 2-byte characters, E0–EF 3-byte and F0–F4 4-byte ones. Every
    // following byte must be a continuation byte (10xxxxxx), and a character cut off by the
    // string's end counts as none. "é" (C3 A9) gives 2; a lone 80 gives 0.
    size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || s.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

} // namespace

std::string label(const std::string& deviceName, int channel) {
    std::string name;
    for (size_t i = 0; i < deviceName.size();) {
        const size_t n = characterAt(deviceName, i);
        if (n == 0) { // not UTF-8
            name += '_';
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(deviceName[i]);
        if (n == 1 && (c < 0x20 || c == 0x7F || c == '/' || c == '\\'))
            name += '_';
        else
            name.append(deviceName, i, n);
        i += n;
    }
    // No hidden file, no name that starts or ends with spaces.
    size_t from = 0;
    while (from < name.size() && (name[from] == ' ' || name[from] == '.')) ++from;
    // Only leading spaces and dots are removed, and only trailing spaces: " .Door/1 " with channel
    // 2 ends as "Door_1 ch2".
    name.erase(0, from);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string out = name;
    if (channel >= 1) out += (out.empty() ? "ch" : " ch") + std::to_string(channel);
    if (out.size() <= kMaxLabel) return out;
    // Too long: the name is cut between characters, the channel kept.
    const std::string tail = channel >= 1 ? " ch" + std::to_string(channel) : "";
    std::string cut;
    // By now name holds only whole characters, so characterAt never answers 0 here and the loop
    // always advances. A 70-byte ASCII name with channel 3 keeps 60 bytes plus " ch3".
    for (size_t i = 0; i < name.size();) {
        const size_t n = characterAt(name, i);
        if (cut.size() + n + tail.size() > kMaxLabel) break;
        cut.append(name, i, n);
        i += n;
    }
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut + tail;
}

std::string labelOf(qxkry* sdk, int devID, int channel) {
    std::string name;
    if (sdk)
        if (auto info = sdk->devmanager_get_devInfo_fromDevID(devID)) name = info->devname();
    return label(name, channel);
}

std::string withLabel(const std::string& fileName, const std::string& label) {
    if (label.empty()) return fileName;
    const size_t dot = fileName.rfind('.');
    // A name with no dot, or whose only dot comes first, gets the label at its end: "clip" and
    // "Door" give "clip Door".
    if (dot == std::string::npos || dot == 0) return fileName + " " + label;
    return fileName.substr(0, dot) + " " + label + fileName.substr(dot);
}

} // namespace MediaNames

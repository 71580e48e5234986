// What the names of snapshot and recording files say besides their time: the device and the
// channel, as "<device> ch<N>", made safe for a file name: no '/' or '\', no control characters,
// no invalid UTF-8 (each becomes '_'), no leading dot or space, at most kMaxLabel bytes (cut
// between characters). A device without a name is "ch<N>"; a channel below 1 is left out.
#pragma once

#include <string>

class qxkry;

namespace MediaNames {

constexpr size_t kMaxLabel = 64;

std::string label(const std::string& deviceName, int channel);
// The label of a device of the facade, by the name the facade knows it by ("" when unknown and
// no channel).
std::string labelOf(qxkry* sdk, int devID, int channel);
// A file's name with the label after its stem: "2024-05-01_12-30-05.mp4" and "Door ch2" give
// "2024-05-01_12-30-05 Door ch2.mp4"; unchanged for an empty label.
std::string withLabel(const std::string& fileName, const std::string& label);

} // namespace MediaNames

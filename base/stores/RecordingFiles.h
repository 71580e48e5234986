// The recordings folder ("Record" under Documents) as the screens that record see it: what it
// holds before a recording starts, and, once the recording has stopped, whether its file has any
// picture. A recording stopped before its first key frame arrived is still finished as a valid
// MP4 file, but one without a single sample: no player shows anything of it, so such a file is
// removed and the screen says nothing was recorded. Any thread; no state.
#pragma once

#include <set>
#include <string>

namespace RecordingFiles {

// The MP4 files of the recordings folder now (full paths).
std::set<std::string> list();

// A finished movie without a single video sample. A recording still being written (not finished
// yet) and files that are not movies are not empty in this sense.
bool isEmptyRecording(const std::string& path);

// After a stop: the files that appeared since `before` and are empty recordings are removed.
// Answers how many were removed (0: what was recorded holds pictures, or nothing was written).
int removeEmptySince(const std::set<std::string>& before);

} // namespace RecordingFiles

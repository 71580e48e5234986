// The recordings folder (MediaFolders::recordings(), where the device SDK writes them) as the
// screens that record see it: what it holds before a recording starts, and, once the recording
// has stopped, whether its file has any picture and what it is called. A recording stopped before
// its first key frame arrived is still finished as a valid MP4 file, but one without a single
// sample: no player shows anything of it, so such a file is removed and the screen says nothing
// was recorded. A kept file gets the device and the channel into its name after the time the SDK
// named it by (MediaNames). Any thread; no state.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace RecordingFiles {

// The MP4 files of the recordings folder now (full paths).
std::set<std::string> list();

// A finished movie without a single video sample. A recording still being written (not finished
// yet) and files that are not movies are not empty in this sense.
bool isEmptyRecording(const std::string& path);

// After a stop: the files that appeared since `before` and are empty recordings are removed.
// Answers how many were removed (0: what was recorded holds pictures, or nothing was written).
int removeEmptySince(const std::set<std::string>& before);

struct Finished {
    int removedEmpty = 0;            // empty recordings removed
    std::vector<std::string> kept;   // the recordings kept, by their final paths
};
// After a stop: removeEmptySince, then each file kept is named with `label` (withLabel).
Finished finish(const std::set<std::string>& before, const std::string& label);

// Renames the file to carry `label` (MediaNames::withLabel), never over another file ("_1", "_2"...
// after the label when the name is taken). The new path, or `path` itself when it could not be
// renamed (it is left as it was).
std::string named(const std::string& path, const std::string& label);

} // namespace RecordingFiles

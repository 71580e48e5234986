// Where local recordings and snapshots go: user-defaults settings, each an absolute path; unset or
// empty, the default: the desktop's videos and pictures folders (`xdg-user-dir VIDEOS` /
// `PICTURES`), "krymobile" in each, or Documents/Record and Documents/Photo in a data folder given
// explicitly (rt::Paths::defaultRecordings(), defaultSnapshots()). The folders where earlier
// versions kept them stay listed beside them (earlier()). Any thread.
#pragma once

#include <string>

class qxkry;

namespace MediaFolders {

constexpr const char* kRecordingsKey = "recordingsFolder";
constexpr const char* kSnapshotsKey = "snapshotsFolder";

// The folders now (the setting, else the default). A value that is not an absolute path counts
// as unset.
std::string recordings();
std::string snapshots();
// Changes a folder (empty: back to the default) and writes the settings. The recordings' also
// goes to the device SDK `sdk` (the program's facade; none: the SDK reads the setting when it is
// next made), whose next recording is written there. False, changing nothing, for a path that is
// not absolute.
bool setRecordings(const std::string& folder, qxkry* sdk);
bool setSnapshots(const std::string& folder);
// The folders where earlier versions kept them (Documents/Record, Documents/Photo).
std::string earlierRecordings();
std::string earlierSnapshots();

} // namespace MediaFolders

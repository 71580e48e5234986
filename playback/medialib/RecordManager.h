// The media library's view of the local recordings folder (the settings' recordings folder), into
// which the device SDK writes one MP4 file per recording, named after its start time
// ("yyyy-MM-dd_HH-mm-ss.mp4", then the device and the channel); the files an earlier version kept
// in Documents/Record are listed with them. Class operations only; no state, no lock. The folders
// hold no index: the files are the list.
#pragma once

#include <string>
#include <vector>

class RecordManager {
public:
    RecordManager() = delete;

    // The folder's path (it may not exist).
    static std::string getFilePathName();
    // Full paths of the folders' entries whose extension is exactly "mp4" (".MP4" is not one),
    // newest first: names start with the recording's start time, so the order is by name,
    // descending. A finished recording without a single picture is left out. A missing or
    // unreadable folder gives an empty list.
    static std::vector<std::string> getArray();
    // Removes the entry (a folder recursively). False when nothing was there or it stayed.
    static bool deleteFilePath(const std::string& path);
    // Creates the folder and its parents unless a folder is already there; failures are ignored.
    static void createRecordFolder();
};

// What the user is told once a snapshot, a recording or a clip has been saved: a notice that says
// where it went (the file's folder, the home folder written "~") and offers "Show in folder",
// which opens that folder in the desktop's file manager (svc::FileManager). A folder that can't be
// opened (no file manager answers) says so in a notice of its own. Any thread.
#pragma once

#include <string>

namespace base {

// `messageKey` is a format with one %@ for the folder ("photoSavedIn", "videoSavedIn",
// "cutSavedIn"); `path` the saved file.
void noticeSaved(const std::string& messageKey, const std::string& path);

// The folder of `path` as the notice writes it: the user's home folder `home` as "~".
std::string folderForNotice(const std::string& path, const std::string& home);

} // namespace base

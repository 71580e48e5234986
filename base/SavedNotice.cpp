/*
 * Writes the saved-file notice with the file's folder shortened under the home folder. The notice
 * offers an action that asks the file manager to open that folder and posts a second notice when
 * the folder does not open.
 */
#include "base/SavedNotice.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/StringTable.h"
#include "platform/services/FileManager.h"
#include "platform/ui/kit/Toast.h"

#include <filesystem>

namespace base {

std::string folderForNotice(const std::string& path, const std::string& home) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent folder, so the notice shows "/" for it.
    if (folder.empty()) folder = "/";
    // Within the home folder (that folder itself or below it, never a sibling that starts alike).
    if (home.size() > 1 && folder.compare(0, home.size(), home) == 0 &&
        (folder.size() == home.size() || folder[home.size()] == '/'))
        return "~" + folder.substr(home.size());
    return folder;
}

void noticeSaved(const std::string& messageKey, const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string text =
        rt::StringTable::main().format(messageKey, {folderForNotice(path, rt::Paths::userHome())});
    // The action opens the parent folder as it is, not the "~" form.
    ui::Toast::Action show{rt::localizedString("notice_showInFolder"), [folder] {
                               svc::FileManager::showFolder(folder, [](bool opened) {
                                   if (!opened) ui::Toast::notice(rt::localizedString("notice_folderNotOpened"));
                               });
                           }};
    ui::Toast::notice(text, std::move(show));
}

} // namespace base

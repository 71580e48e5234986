// The notice after a file was saved: it names the file's folder (the home folder as "~", never a
// sibling folder that merely starts alike) and offers "Show in folder", which hands that folder to
// the desktop's file manager; a file manager that fails says so in a notice of its own.
#include "base/SavedNotice.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Button.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/Toast.h"
#include "support/StandInOpener.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(SavedNotice, TheFolderIsWrittenWithTheHomeAsTilde) {
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    for (const Case& c : {
             Case{"/home/ana/Pictures/krymobile/a.png", "/home/ana", "~/Pictures/krymobile"},
             Case{"/home/ana/a.png", "/home/ana", "~"},
             Case{"/home/anabel/Videos/b.mp4", "/home/ana", "/home/anabel/Videos"},
             Case{"/srv/cams/c.mp4", "/home/ana", "/srv/cams"},
             Case{"/d.png", "/home/ana", "/"},
             Case{"/home/ana/Videos/e.mp4", "", "/home/ana/Videos"},
             Case{"/home/ana/Videos/e.mp4", "/", "/home/ana/Videos"},
         })
        EXPECT_EQ(base::folderForNotice(c.path, c.home), c.shown) << c.path << " with home " << c.home;
}

TEST(SavedNotice, ShowInFolderOpensTheFilesFolder) {
    testsupport::TempHome work("kry-saved");
    const std::string folder = work / "Videos with space";
    std::filesystem::create_directories(folder);
    ui::TestDriver driver;
    testsupport::StandInOpener opener;
    base::noticeSaved("videoSavedIn", folder + "/2024-05-01 Front door ch2.mp4");
    auto notice = ui::Toast::currentNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), rt::StringTable::main().format("videoSavedIn", {folder}));
    ASSERT_TRUE(notice->actionButton());
    EXPECT_EQ(notice->actionButton()->currentTitle(), rt::localizedString("notice_showInFolder"));
    driver.advance(0.5);
    driver.tap(*notice->actionButton());
    ASSERT_TRUE(opener.waitForCalls(1));
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{folder}}));
}

TEST(SavedNotice, AFileManagerThatFailsIsSaidSo) {
    testsupport::TempHome work("kry-saved");
    ui::TestDriver driver;
    testsupport::StandInOpener failing(4);
    base::noticeSaved("photoSavedIn", work / "a.png");
    auto notice = ui::Toast::currentNotice();
    ASSERT_TRUE(notice && notice->actionButton());
    driver.advance(0.5);
    driver.tap(*notice->actionButton());
    const std::string said = rt::localizedString("notice_folderNotOpened");
    EXPECT_TRUE(driver.waitFor([&] {
        auto n = ui::Toast::currentNotice();
        return n && n->text() == said;
    }, 10));
    EXPECT_EQ(failing.calls().size(), 1u);
}

// The recordings folder: which entries count as recordings, their order, deletion.
#include "MediaHome.h"
#include "playback/medialib/RecordManager.h"
#include "base/stores/MediaFolders.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <gtest/gtest.h>

using medialibtest::MediaHome;
using rt::Files;

TEST(RecordManager, ListsExactlyTheMp4EntriesNewestFirst) {
    MediaHome home;
    ASSERT_TRUE(home.ok());
    EXPECT_EQ(RecordManager::getFilePathName(), home.recordDir());
    // Before the first recording the folder does not exist.
    EXPECT_TRUE(RecordManager::getArray().empty());

    for (const char* name : {"2026-05-01_08-30-00.mp4", "2026-05-02_09-00-00.mp4", "b.MP4", "c.png", "mp4", "e.mp4.part"})
        home.writeRecordFile(name, "x");
    ASSERT_TRUE(Files::createDirectories(Files::join(home.recordDir(), "d.mp4")));

    const std::vector<std::string> expected = {
        Files::join(home.recordDir(), "d.mp4"),
        Files::join(home.recordDir(), "2026-05-02_09-00-00.mp4"),
        Files::join(home.recordDir(), "2026-05-01_08-30-00.mp4"),
    };
    EXPECT_EQ(RecordManager::getArray(), expected);
}

TEST(RecordManager, LeavesOutARecordingWithoutAPicture) {
    MediaHome home;
    ASSERT_TRUE(home.ok());
    const std::string empty = home.record(0, 1700000000);  // stopped before its first key frame
    const std::string good = home.record(5, 1700000100);
    ASSERT_TRUE(Files::exists(empty));
    // One that is still being written (no index yet) is listed as before.
    const std::string running = home.writeRecordFile("2099-01-01_00-00-00.mp4", "");
    EXPECT_EQ(RecordManager::getArray(), (std::vector<std::string>{running, good}));
    EXPECT_TRUE(Files::exists(empty)) << "left where it is";
}

TEST(RecordManager, DeletesFilesAndFoldersAndSaysWhenNothingWent) {
    MediaHome home;
    ASSERT_TRUE(home.ok());
    const std::string file = home.writeRecordFile("2026-05-01_08-30-00.mp4", "x");
    const std::string folder = Files::join(home.recordDir(), "d.mp4");
    ASSERT_TRUE(Files::createDirectories(Files::join(folder, "inner")));

    EXPECT_TRUE(RecordManager::deleteFilePath(file));
    EXPECT_FALSE(Files::exists(file));
    EXPECT_FALSE(RecordManager::deleteFilePath(file)) << "a path that no longer exists";
    EXPECT_TRUE(RecordManager::deleteFilePath(folder));
    EXPECT_FALSE(Files::exists(folder));
    EXPECT_FALSE(RecordManager::deleteFilePath(""));
    EXPECT_TRUE(RecordManager::getArray().empty());
}

TEST(RecordManager, CreatesTheFolderOnlyWhenMissing) {
    MediaHome home;
    ASSERT_TRUE(home.ok());
    RecordManager::createRecordFolder();
    EXPECT_TRUE(Files::isDirectory(home.recordDir()));
    const std::string kept = home.writeRecordFile("a.mp4", "x");
    RecordManager::createRecordFolder();
    EXPECT_TRUE(Files::exists(kept));

    // A plain file in the folder's place stays as it is.
    ASSERT_TRUE(Files::removeRecursive(home.recordDir()));
    ASSERT_TRUE(Files::writeAtomic(home.recordDir(), "not a folder"));
    RecordManager::createRecordFolder();
    EXPECT_TRUE(Files::isRegularFile(home.recordDir()));
    EXPECT_TRUE(RecordManager::getArray().empty());
}

// The media library lists the folder the device SDK records into: the facade answers the same path
// with an instance (from its settings) and without one (from a Documents folder).
TEST(RecordManager, ListsTheFolderTheFacadeRecordsInto) {
    MediaHome home;
    ASSERT_TRUE(home.ok());
    EXPECT_EQ(qxkry::recordPathFor(home.documents()), home.recordDir());
    EXPECT_EQ(qxkry::recordPathFor(""), "");

    qxkrySettings settings;
    settings.useP2PClient = false;
    settings.documentsPath = rt::Paths::documents();
    qxkry sdk(settings);
    EXPECT_EQ(sdk.devmanager_get_recordPath(), RecordManager::getFilePathName());
}

// The recordings folder may be another than the data folder's (the desktop's videos folder, or one
// the user chose): the device SDK records there, and the media library lists its files and those an
// earlier version kept in Documents/Record together, newest first.
TEST(RecordManager, ListsTheRecordingsFolderAndTheEarlierOneTogether) {
    MediaHome home;
    ASSERT_TRUE(home.ok());
    qxkrySettings settings;
    settings.useP2PClient = false;
    settings.documentsPath = rt::Paths::documents();
    qxkry sdk(settings);
    const std::string chosen = Files::join(home.recordDir() + "-elsewhere", "videos");
    ASSERT_TRUE(MediaFolders::setRecordings(chosen, &sdk));
    EXPECT_EQ(RecordManager::getFilePathName(), chosen);
    EXPECT_EQ(sdk.devmanager_get_recordPath(), chosen);
    ASSERT_TRUE(Files::createDirectories(chosen));
    ASSERT_TRUE(Files::writeAtomic(Files::join(chosen, "2026-05-03_10-00-00 Door ch1.mp4"), "x"));
    ASSERT_TRUE(Files::writeAtomic(Files::join(chosen, "2026-05-01_10-00-00 Door ch2.mp4"), "x"));
    const std::string earlier = home.writeRecordFile("2026-05-02_10-00-00.mp4", "x");
    EXPECT_EQ(RecordManager::getArray(), (std::vector<std::string>{
                                             Files::join(chosen, "2026-05-03_10-00-00 Door ch1.mp4"),
                                             earlier,
                                             Files::join(chosen, "2026-05-01_10-00-00 Door ch2.mp4"),
                                         }));
    EXPECT_TRUE(MediaFolders::setRecordings("", &sdk));
    EXPECT_EQ(sdk.devmanager_get_recordPath(), home.recordDir()) << "the usual folder again";
}

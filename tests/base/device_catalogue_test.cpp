// The device catalogue over fresh store files: its lists, its change event on the main thread, and
// its lock taken inside (two threads adding the same favourite make one row).
#include "kry/BuildPaths.h"

#include "base/DeviceCatalogue.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using base::DeviceCatalogue;
using base::DeviceListKind;

namespace {

// Each test gets a fresh temporary home holding copies of the template store files, so no rows
// carry over from one test to the next.
class DeviceCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place in the string's buffer, which is why the path is
        // taken from tmpl only after the call succeeds.
        std::string tmpl = (fs::temp_directory_path() / "kry-catalogue-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_home = tmpl;
        // The home is set before documents() is asked for, so the documents folder and the copied
        // stores land inside the temporary directory.
        rt::Paths::setHome(m_home.string());
        const fs::path docs = rt::Paths::documents();
        fs::create_directories(docs);
        for (const char* name : {"Kavo1.2.sqlite", "Kavo_P2PDeviceInfo.sqlite", "Kavo_favorites1.0.sqlite",
                                 "Kavo_history1.0.sqlite", "AppInfo1.1.sqlite"})
            fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name, docs / name);
        // The catalogue is made only after every store file has been copied in.
        catalogue = DeviceCatalogue::make();
    }
    void TearDown() override {
        // The main loop is drained before the home is cleared, so change events queued by the test
        // still run while its files exist.
        rt::RunLoop::main().runUntilIdle();
        rt::Paths::setHome("");
        std::error_code ec;
        // The error_code overload lets a failed removal pass without throwing out of the teardown.
        fs::remove_all(m_home, ec);
    }
    // A non-P2P record on port 5050 with four channels; only its name and address vary between
    // calls.
    static DeviceInfo recorder(const std::string& name, const std::string& ip) {
        DeviceInfo d;
        d.setDevname(name);
        d.setIsP2P("0");
        d.setIpaddr(ip);
        d.setNPort("5050");
        d.setNChnNum("4");
        return d;
    }

    std::shared_ptr<DeviceCatalogue> catalogue;

private:
    fs::path m_home;
};

TEST_F(DeviceCatalogueTest, TheTwoListsAreKeptApartAndAnAddAnswersTheNewRow) {
    // add answers an optional row id, empty when nothing was written.
    const auto first = catalogue->add(DeviceListKind::Local, recorder("one", "127.0.0.2"));
    const auto second = catalogue->add(DeviceListKind::Local, recorder("two", "127.0.0.3"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(catalogue->device(DeviceListKind::Local, *second).devname(), "two");
    // Names come back in the order the rows were added.
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), catalogue->deviceNames(DeviceListKind::Local));
    EXPECT_TRUE(catalogue->devices(DeviceListKind::Cloud).empty());

    EXPECT_TRUE(catalogue->modify(DeviceListKind::Local, *first, [](DeviceInfo& d) { d.setDevname("uno"); }));
    EXPECT_EQ(catalogue->device(DeviceListKind::Local, *first).devname(), "uno");
    // A row that isn't there is not written.
    EXPECT_FALSE(catalogue->modify(DeviceListKind::Local, *second + 100, [](DeviceInfo& d) { d.setDevname("x"); }));
    EXPECT_TRUE(catalogue->remove(DeviceListKind::Local, *first));
    EXPECT_EQ((std::vector<std::string>{"two"}), catalogue->deviceNames(DeviceListKind::Local));
}

TEST_F(DeviceCatalogueTest, SubscribersHearEachChangeOnTheMainThreadUntilTheyCancel) {
    std::vector<DeviceListKind> heard;
    bool onMain = true;
    auto subscription = catalogue->subscribe([&](DeviceListKind list) {
        // Once any call arrives off the main thread, onMain stays false for good.
        onMain = onMain && rt::RunLoop::isMainThread();
        heard.push_back(list);
    });
    // Changes made on a worker, as the screens make them.
    std::thread worker([&] {
        // A failed ASSERT here only leaves the worker's lambda, not the test.
        const auto row = catalogue->add(DeviceListKind::Cloud, recorder("c", "127.0.0.5"));
        ASSERT_TRUE(row);
        catalogue->modify(DeviceListKind::Cloud, *row, [](DeviceInfo& d) { d.setDevname("d"); });
        catalogue->remove(DeviceListKind::Cloud, *row);
        catalogue->add(DeviceListKind::Local, recorder("l", "127.0.0.6"));
    });
    worker.join();
    // Change events are delivered through the main run loop, so the test has to pump it, for up to
    // 10 s, until all four have arrived.
    ASSERT_TRUE(rt::RunLoop::main().runUntil([&] { return heard.size() >= 4; }, std::chrono::seconds(10)));
    EXPECT_TRUE(onMain);
    // One event per change, in order: the Cloud add, modify and remove, then the Local add.
    EXPECT_EQ((std::vector<DeviceListKind>{DeviceListKind::Cloud, DeviceListKind::Cloud, DeviceListKind::Cloud,
                                           DeviceListKind::Local}),
              heard);

    // Reads and refused writes are no change; after cancel nothing is heard.
    catalogue->devices(DeviceListKind::Local);
    // Row 9999 does not exist, so the write is refused.
    catalogue->modify(DeviceListKind::Local, 9999, [](DeviceInfo&) {});
    subscription->cancel();
    catalogue->add(DeviceListKind::Local, recorder("m", "127.0.0.7"));
    // Draining the loop makes sure any event queued by the last add would have run before the
    // count is checked.
    rt::RunLoop::main().runUntilIdle();
    EXPECT_EQ(heard.size(), 4u);
}

TEST_F(DeviceCatalogueTest, AFavouriteAddedFromManyThreadsAtOnceIsOneRow) {
    std::vector<std::thread> threads;
    // Eight threads add the same channel 2 of device 3, and each is told true: a duplicate add
    // counts as success but writes no second row.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { EXPECT_TRUE(catalogue->addFavoriteChannel(3, 2)); });
    for (auto& t : threads) t.join();
    ASSERT_EQ(catalogue->favoriteChannels().size(), 1u);
    // Device 3 is listed once, though it was added from eight threads.
    EXPECT_EQ(catalogue->favoriteDevices(), std::vector<int>{3});
    EXPECT_TRUE(catalogue->removeFavoriteChannel(3, 2));
    EXPECT_TRUE(catalogue->favoriteChannels().empty());
}

TEST_F(DeviceCatalogueTest, TheAppRecordIsChangedOnlyWhenTheChangeSaysSo) {
    ASSERT_TRUE(catalogue->modifyAppInfo([](AppInfo& a) { a.p2p_username = "u"; }));
    // Returning false drops the change, even though the lambda has already set the field.
    EXPECT_FALSE(catalogue->modifyAppInfoIf([](AppInfo& a) {
        a.p2p_username = "dropped";
        return false;
    }));
    EXPECT_EQ(catalogue->appInfo().p2p_username, "u");
}

} // namespace

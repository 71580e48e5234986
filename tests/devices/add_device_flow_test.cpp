// The add and modify flows against stand-in steps (no facade, no cloud service) and a catalogue over
// fresh store files: each refusal stops where it should with its message, the happy path stores
// the record and tells the change.
#include "kry/BuildPaths.h"

#include "base/DeviceCatalogue.h"
#include "devices/AddDeviceFlow.h"
#include "devices/DeviceForm.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using base::DeviceListKind;
using devflow::SaveState;
using Step = devflow::SaveState::Step;

namespace {

// A local-list record by address: not P2P, four channels, and port 5050 unless another is given.
DeviceInfo recorder(const std::string& name, const std::string& ip, const std::string& port = "5050") {
    DeviceInfo d;
    d.setDevname(name);
    d.setIsP2P("0");
    d.setIpaddr(ip);
    d.setNPort(port);
    d.setNChnNum("4");
    return d;
}

// A P2P record known only by its name and serial.
DeviceInfo p2p(const std::string& name, const std::string& uid) {
    DeviceInfo d;
    d.setDevname(name);
    d.setIsP2P("1");
    d.setUuid(uid);
    return d;
}

// What the stand-in steps saw and answer.
struct Stand {
    // The rendezvous check's answers; status 2 with reconnect 0 is the case refused as
    // unreachable.
    int p2pStatus = 1;
    int reconnect = 1;
    bool resolves = true;
    int trialChannels = 4; // <= 0: the trial refuses
    // 0 is accepted by the cloud step; -1 and 7 give two different refusals in the cases below.
    int cloudAnswer = 0;
    // Filled in by the steps: how often trial and cloud ran, and the token and kind the cloud step
    // last got.
    int trials = 0;
    int cloudCalls = 0;
    std::string cloudToken;
    int cloudKind = 0;
};

class SaveFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kry-flow-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_home = tmpl;
        rt::Paths::setHome(m_home.string());
        const fs::path docs = rt::Paths::documents();
        fs::create_directories(docs);
        for (const char* name : {"Kavo1.2.sqlite", "Kavo_P2PDeviceInfo.sqlite", "AppInfo1.1.sqlite"})
            fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name, docs / name);
        catalogue = base::DeviceCatalogue::make();
    }
    void TearDown() override {
        // Queued change notices are drained before the home is unset and removed.
        rt::RunLoop::main().runUntilIdle();
        rt::Paths::setHome("");
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }

    devflow::TrialStep trial() {
        // The trial writes stand.trialChannels into the record and marks it online; at zero or
        // below it refuses without touching the record.
        return [this](DeviceInfo& rec) {
            ++stand.trials;
            if (stand.trialChannels <= 0) return false;
            rec.setNChnNum(std::to_string(stand.trialChannels));
            rec.setOnline("1");
            return true;
        };
    }
    devflow::CloudStep cloud() {
        // Records each cloud call and answers stand.cloudAnswer as its status.
        return [this](const std::string& token, const DeviceInfo&, int kind) {
            ++stand.cloudCalls;
            stand.cloudToken = token;
            stand.cloudKind = kind;
            return stand.cloudAnswer;
        };
    }
    devflow::AddDeviceFlow addFlow(DeviceListKind list) {
        // Every step captures this and reads stand when called, so arranging stand before add
        // takes effect.
        devflow::AddDeviceFlow::Steps steps;
        steps.p2pServerStatus = [this] { return stand.p2pStatus; };
        steps.p2pServerReconnect = [this] { return stand.reconnect; };
        steps.resolves = [this](const std::string&) { return stand.resolves; };
        steps.trial = trial();
        steps.addOnCloud = cloud();
        return devflow::AddDeviceFlow(catalogue, list, std::move(steps));
    }
    SaveState add(DeviceListKind list, const DeviceInfo& rec) {
        steps.clear();
        // Clears, then collects each step the flow reports, in order; answers the final state.
        return addFlow(list).run(rec, [this](const SaveState& s) { steps.push_back(s.step); });
    }

    std::shared_ptr<base::DeviceCatalogue> catalogue;
    Stand stand;
    std::vector<Step> steps;

private:
    fs::path m_home;
};

TEST_F(SaveFlowTest, AnAddStoresTheTriedRecordAndTellsTheChange) {
    int changes = 0;
    // Counts only change notices for the local list; the add must cause exactly one.
    auto sub = catalogue->subscribe([&](DeviceListKind list) { changes += list == DeviceListKind::Local; });
    stand.trialChannels = 8;
    // The record goes in with 4 channels, so the 8 stored below must come from the trial, along
    // with online set to 1.
    const SaveState last = add(DeviceListKind::Local, recorder("hall", "127.0.0.2"));
    ASSERT_EQ(last.step, Step::Stored);
    EXPECT_EQ((std::vector<Step>{Step::Checking, Step::Trying, Step::Stored}), steps);
    EXPECT_EQ(stand.cloudCalls, 0); // the local list registers nothing
    // djLsh of the returned record holds the new row's id.
    const int row = kry::intValue(last.record.djLsh());
    ASSERT_GT(row, 0);
    const DeviceInfo stored = catalogue->device(DeviceListKind::Local, row);
    EXPECT_EQ(stored.devname(), "hall");
    EXPECT_EQ(stored.nChnNum(), "8");
    EXPECT_EQ(stored.online(), "1");
    // The notice may come on a later run-loop turn, so it is waited for up to ten seconds.
    EXPECT_TRUE(rt::RunLoop::main().runUntil([&] { return changes == 1; }, std::chrono::seconds(10)));
}

TEST_F(SaveFlowTest, ACloudAddRegistersWithTheAccountsTokenBeforeItStores) {
    // A cloud add sends the account's token, so one is written first.
    ASSERT_EQ(catalogue->modifyWithApiToken("tok-1", [](AppInfo&) { return true; }),
              AppInfoSqlite::TokenWrite::Written);
    stand.trialChannels = 1;
    const SaveState last = add(DeviceListKind::Cloud, p2p("gate", "ABCD1234"));
    ASSERT_EQ(last.step, Step::Stored);
    EXPECT_EQ((std::vector<Step>{Step::Checking, Step::Trying, Step::Registering, Step::Stored}), steps);
    EXPECT_EQ(stand.cloudCalls, 1);
    EXPECT_EQ(stand.cloudToken, "tok-1");
    EXPECT_EQ(stand.cloudKind, 2); // one channel
    // The record lands in the cloud list only.
    EXPECT_EQ(catalogue->deviceNames(DeviceListKind::Cloud), std::vector<std::string>{"gate"});
    EXPECT_TRUE(catalogue->devices(DeviceListKind::Local).empty());
}

TEST_F(SaveFlowTest, EachRefusalStopsTheAddWhereItShouldAndStoresNothing) {
    // Two stored rows give the name, address and serial the duplicate cases clash with.
    ASSERT_TRUE(catalogue->add(DeviceListKind::Local, recorder("hall", "127.0.0.2")));
    ASSERT_TRUE(catalogue->add(DeviceListKind::Cloud, p2p("gate", "ABCD1234")));
    struct Case {
        const char* what;
        DeviceListKind list;
        DeviceInfo record;
        std::function<void(Stand&)> arrange;
        std::string key;
        int status;
        int trials;
    };
    // A domain record (isP2P 2) whose name the case makes fail to resolve.
    DeviceInfo domain = recorder("dom", "");
    domain.setIsP2P("2");
    domain.setDomain("nowhere.invalid");
    // Duplicate, rendezvous and domain refusals stop before any trial; trial and cloud refusals
    // come after exactly one trial. Only the unresolved domain carries a status, and only a
    // refused trial has no message key.
    const std::vector<Case> cases = {
        {"same name", DeviceListKind::Local, recorder("hall", "127.0.0.9"), {}, "addDev_alertMsg1", 0, 0},
        {"same address and port", DeviceListKind::Local, recorder("other", "127.0.0.2"), {}, "addDev_alertMsg2", 0, 0},
        {"same serial", DeviceListKind::Cloud, p2p("gate2", "ABCD1234"), {}, "addDev_alertMsg2", 0, 0},
        {"rendezvous unreachable", DeviceListKind::Cloud, p2p("new", "ZZZZ0000"),
         [](Stand& s) {
             s.p2pStatus = 2;
             s.reconnect = 0;
         }, "alertMsg41", 0, 0},
        {"domain unresolved", DeviceListKind::Local, domain, [](Stand& s) { s.resolves = false; }, "alertMsg24",
         devform::kDomainNotResolved, 0},
        {"trial refused", DeviceListKind::Local, recorder("new", "127.0.0.3"), [](Stand& s) { s.trialChannels = -1; },
         "", 0, 1},
        {"cloud unreachable", DeviceListKind::Cloud, p2p("new", "ZZZZ0000"), [](Stand& s) { s.cloudAnswer = -1; },
         "webacc_alertMsg8", 0, 1},
        {"cloud refused", DeviceListKind::Cloud, p2p("new", "ZZZZ0000"), [](Stand& s) { s.cloudAnswer = 7; },
         "webacc_alertMsg4", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stand is reset for each case, so no answer or counter carries over.
        stand = Stand{};
        if (c.arrange) c.arrange(stand);
        const auto before = catalogue->devices(c.list).size();
        const SaveState last = add(c.list, c.record);
        EXPECT_EQ(last.step, Step::Refused);
        EXPECT_EQ(last.messageKey, c.key);
        EXPECT_EQ(last.status, c.status);
        EXPECT_EQ(stand.trials, c.trials);
        // A refusal stores nothing: the target list keeps its size.
        EXPECT_EQ(catalogue->devices(c.list).size(), before);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), Step::Refused);
    }
}

TEST_F(SaveFlowTest, AModifyRewritesItsRowOnlyWhileTheRowIsThere) {
    const auto row = catalogue->add(DeviceListKind::Local, recorder("hall", "127.0.0.2"));
    ASSERT_TRUE(row);
    const DeviceInfo before = catalogue->device(DeviceListKind::Local, *row);
    int remade = 0;
    devflow::ModifyDeviceFlow::Steps s;
    s.trial = trial();
    s.updateOnCloud = cloud();
    // Called with the records before and after; counted only for the rename from hall to porch.
    s.stored = [&](const DeviceInfo& b, const DeviceInfo& a) {
        remade += b.devname() == "hall" && a.devname() == "porch";
    };
    devflow::ModifyDeviceFlow flow(catalogue, DeviceListKind::Local, s);
    DeviceInfo edited = before;
    edited.setDevname("porch");
    // No progress callback is passed to the modify runs.
    EXPECT_EQ(flow.run(before, edited, {}).step, Step::Stored);
    EXPECT_EQ(catalogue->device(DeviceListKind::Local, *row).devname(), "porch");
    EXPECT_EQ(remade, 1);

    // Deleted meanwhile: no row comes back, the facade's device is left alone.
    ASSERT_TRUE(catalogue->remove(DeviceListKind::Local, *row));
    edited.setDevname("attic");
    // Run again with the old record after its row is gone: refused with dev_storeFailed, the list
    // stays empty and stored is not called again.
    const SaveState last = flow.run(before, edited, {});
    EXPECT_EQ(last.step, Step::Refused);
    EXPECT_EQ(last.messageKey, "dev_storeFailed");
    EXPECT_TRUE(catalogue->devices(DeviceListKind::Local).empty());
    EXPECT_EQ(remade, 1);
}

} // namespace

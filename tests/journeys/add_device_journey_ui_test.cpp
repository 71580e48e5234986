// Adding a recorder by its address as a user does it through the program: Home's Add device, the IP
// form filled in by typing, Save; the recorder appears in the tree, online, with its channels. The
// same recorder again, under its name or under another name, is refused with the duplicate text.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "devices/AddDeviceViewController.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/TreeView.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using journey::JourneyRig;


// Home's Add device, the IP form: name, address, port, user and password typed in; Save.
void addByAddress(JourneyRig& rig, const std::string& name, uint16_t port) {
    ASSERT_TRUE(rig.tapTextAndSettle("btnAddDev"));
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) != nullptr; }, 5));
    rig.driver().runUntilIdle();
    auto add = journey::addDeviceScreen(rig);
    // The second segment of the connection kinds is the IP form.
    auto* kinds = add->segmentConnect();
    ASSERT_TRUE(kinds);
    const ui::Rect b = kinds->bounds();
    rig.driver().tapAt(kinds->convertToWindow(ui::Point{b.size.width * 1.5 / kinds->numberOfSegments(), b.size.height / 2}));
    rig.driver().runUntilIdle();
    ASSERT_EQ(kinds->selectedSegmentIndex(), 1);
    ASSERT_TRUE(rig.driver().isVisible(*add->ipView));
    journey::clearAndType(rig, "tfIPDevName", name);
    journey::clearAndType(rig, "tfIPAddr", "127.0.0.1");
    journey::clearAndType(rig, "tfIPPort", std::to_string(port));
    journey::clearAndType(rig, "tfIPUserName", "admin");
    journey::clearAndType(rig, "tfIPPwd", "123456");
    std::string step = "form-" + name;
    std::replace(step.begin(), step.end(), ' ', '-');
    rig.shot(step);
    ASSERT_TRUE(rig.tapTextAndSettle("save"));
}

TEST(AddDeviceJourney, ARecorderAddedByItsAddressAppearsOnlineAndOnlyOnce) {
    JourneyRig rig("add-device");
    rig.addRecorder("Recorder", 4);
    const size_t second = rig.addRecorder("Yard", 2, {}, /*listed=*/false);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    const uint16_t port = rig.recorder(second).port();
    EXPECT_FALSE(rig.find("device Yard"));

    addByAddress(rig, "Yard", port);
    // Saved: the success alert over Home, and the tree's refresh logs the recorder in.
    ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 20))
        << rig.alertMessage().value_or("no alert") << ", status " << journey::addDeviceScreen(rig)->verifyStatus();
    // Said in a notice that fades: nothing to close.
    EXPECT_EQ(rig.noticeMessage(), JourneyRig::text("alertMsg6"));
    EXPECT_FALSE(rig.alertMessage());
    ASSERT_TRUE(rig.waitForRefresh(2));
    auto* cell = dynamic_cast<DevListCell*>(rig.find("device Yard"));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lbDevDetail->text(), "127.0.0.1");
    EXPECT_EQ(cell->deviceImageName().find("offline"), std::string::npos) << cell->deviceImageName();
    EXPECT_NE(cell->deviceImageName().find("online"), std::string::npos) << cell->deviceImageName();
    std::shared_ptr<DeviceInfo> yard;
    for (auto& d : *rig.deviceTree()->deviceArray())
        if (d->devname() == "Yard") yard = d;
    ASSERT_TRUE(yard);
    EXPECT_EQ(yard->online(), "1");
    EXPECT_EQ(yard->nChnNum(), "2");
    EXPECT_EQ(yard->nPort(), std::to_string(port));
    EXPECT_GE(rig.recorder(second).sessions(), 1u) << "the program is logged in to it";
    // Its two channels under it.
    ASSERT_TRUE(rig.tickChannels("Yard", {}));
    EXPECT_TRUE(rig.find("Yard channel 1"));
    EXPECT_TRUE(rig.find("Yard channel 2"));
    EXPECT_FALSE(rig.find("Yard channel 3"));
    rig.shot("added");

    // The same recorder again: under its own name, then under another name at the same address.
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {{"Yard", "addDev_alertMsg1"}, {"Yard again", "addDev_alertMsg2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addByAddress(rig, c.name, port);
        ASSERT_TRUE(rig.waitFor([&] { return rig.alertMessage().has_value(); }, 20));
        EXPECT_EQ(rig.alertMessage(), JourneyRig::text(c.message));
        rig.shot(std::string("duplicate-") + c.message);
        rig.dismissAlert();
        auto add = journey::addDeviceScreen(rig);
        ASSERT_TRUE(add) << "the form stays for a correction";
        ASSERT_TRUE(rig.waitFor([&] { return !add->isSaving(); }, 10));
        ASSERT_TRUE(rig.tapTextAndSettle("back"));
        ASSERT_TRUE(rig.waitFor([&] { return journey::addDeviceScreen(rig) == nullptr; }, 5));
    }
    size_t yards = 0;
    const auto list = rig.deviceTree()->deviceArray(); // held: a pass may swap the list meanwhile
    for (auto& d : *list) yards += d->ipaddr() == "127.0.0.1" && d->nPort() == std::to_string(port);
    EXPECT_EQ(yards, 1u);
}

} // namespace

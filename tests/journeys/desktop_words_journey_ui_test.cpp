// The program as a desktop user meets it: no phone status bar over its screens, and the home tab's
// network line says what is true of the computer (online, offline with only the local network,
// no network), never naming a medium it can't know.
#include "JourneyRig.h"

#include "platform/runtime/Reachability.h"

#include <gtest/gtest.h>

#include <string>

namespace desktop_words_journey_ui_test {

namespace {

using journey::JourneyRig;

// Pixels of the window's top `points` rows that are nearly white (the phone bar's name and
// battery were drawn in white over the blue bar).
int whitePixelsAtTop(JourneyRig& rig, double points) {
    rt::Image img = rig.driver().capture();
    const double k = double(img.width()) / rig.driver().window().bounds().width();
    int count = 0;
    for (int y = 0; y < int(points * k); ++y)
        for (int x = 0; x < img.width(); ++x) {
            auto p = img.pixel(x, y);
            if (p.r > 220 && p.g > 220 && p.b > 220) ++count;
        }
    return count;
}

} // namespace

TEST(DesktopWordsJourney, NoPhoneStatusBarOverTheScreens) {
    JourneyRig rig("desktop-words");
    ASSERT_TRUE(rig.start()) << rig.error();
    EXPECT_FALSE(rig.driver().window().showsStatusBar());
    // The top of the home tab is its blue navigation bar, with no name or battery drawn on it.
    EXPECT_EQ(whitePixelsAtTop(rig, 20), 0);
    rig.shot("home");
}

TEST(DesktopWordsJourney, TheNetworkLineSaysWhatIsTrue) {
    struct Case {
        rt::ReachabilityStatus status;
        const char* key;
    };
    JourneyRig rig("network-line");
    bool started = false;
    for (const Case& c : {Case{{true, true}, "network_online"}, Case{{true, false}, "network_offline"},
                          Case{{false, false}, "network_no"}, Case{{false, true}, "network_online"}}) {
        rig.useReachability(rt::Reachability([status = c.status] { return status; }));
        ASSERT_TRUE(started ? rig.restart() : rig.start()) << rig.error();
        started = true;
        EXPECT_TRUE(rig.waitForText(JourneyRig::text(c.key), 5)) << c.key;
        for (const char* other : {"network_online", "network_offline", "network_no"}) {
            if (std::string(other) != c.key) {
                EXPECT_FALSE(rig.find(JourneyRig::text(other))) << other;
            }
        }
    }
    rig.shot("network-line");
}

} // namespace desktop_words_journey_ui_test

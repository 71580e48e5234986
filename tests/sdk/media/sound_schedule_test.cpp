// The schedule by which the live decoder's video thread carries its channel's sound: every block
// within half a frame interval of the time the audio pacing gives it, the pacing's rate on average,
// and a wake-up of its own only for a block that cannot wait for the next picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sdk/media/SoundSchedule.h"

using media_detail::SoundSchedule;

namespace {

// A carrier that wakes every `picture` seconds (plus the wake-ups the schedule asks for) and
// delivers sound blocks paced at `interval + adjustment`; answers the delivery times.
struct Carried {
    std::vector<double> sent; // when each block went
    std::vector<double> due;  // the time the pacing gave it (counted without the carrier)
    int ownWakeUps = 0;
};

Carried carry(double picture, double interval, double adjustment, int blocks, double firstDue) {
    Carried run;
    SoundSchedule s;
    s.due = firstDue;
    const double early = picture / 2;
    double ideal = firstDue;
    double now = 0;
    double nextPicture = 0;
    while (int(run.sent.size()) < blocks) {
        // One wake-up: the first block may go early, more only when overdue.
        for (double slack = early; s.mayGo(now, slack) && int(run.sent.size()) < blocks; slack = 0) {
            run.sent.push_back(now);
            run.due.push_back(ideal);
            ideal += interval + adjustment;
            s.sent(now, early, interval, adjustment);
        }
        if (now >= nextPicture) nextPicture += picture;
        if (s.needsWakeBefore(nextPicture, early)) {
            now = s.due;
            ++run.ownWakeUps;
        } else {
            now = nextPicture;
        }
    }
    return run;
}

double maxDeviation(const Carried& r) {
    double worst = 0;
    for (size_t i = 0; i < r.sent.size(); ++i) worst = std::max(worst, std::fabs(r.sent[i] - r.due[i]));
    return worst;
}

} // namespace

TEST(SoundSchedule, BlocksAtThePicturesPaceRideOnTheirWakeUps) {
    // Pictures and sound both at 40 ms + 4 ms, the sound starting 15 ms after a picture.
    const Carried r = carry(0.044, 0.04, 0.004, 250, 0.015);
    EXPECT_EQ(r.ownWakeUps, 0);
    EXPECT_LE(maxDeviation(r), 0.022 + 1e-9);
    // After the first block the sound goes with every picture, exactly on time.
    for (size_t i = 2; i < r.sent.size(); ++i) EXPECT_NEAR(r.sent[i] - r.due[i], r.sent[1] - r.due[1], 1e-9);
}

TEST(SoundSchedule, SlowerSoundSkipsAPictureNowAndThen) {
    // Sound at 44 ms a block, pictures every 36 ms: the sound keeps its own rate.
    const Carried r = carry(0.036, 0.04, 0.004, 400, 0);
    EXPECT_EQ(r.ownWakeUps, 0);
    EXPECT_LE(maxDeviation(r), 0.018 + 1e-9);
    EXPECT_NEAR(r.sent.back() / (r.sent.size() - 1), 0.044, 0.0005);
}

TEST(SoundSchedule, FasterSoundWakesForTheBlocksThatCannotWait) {
    // Sound at 36 ms a block, pictures every 44 ms: some blocks need a wake-up of their own, and
    // the sound keeps its rate.
    const Carried r = carry(0.044, 0.04, -0.004, 400, 0);
    EXPECT_GT(r.ownWakeUps, 0);
    EXPECT_LT(r.ownWakeUps, 400 / 4);
    EXPECT_LE(maxDeviation(r), 0.022 + 1e-9);
    EXPECT_NEAR(r.sent.back() / (r.sent.size() - 1), 0.036, 0.0005);
}

TEST(SoundSchedule, AfterAStallTheScheduleStartsAgainFromNow) {
    SoundSchedule s;
    s.due = 1.0;
    // The carrier comes back 2 s late: one block goes, the next is an interval later, not at once.
    ASSERT_TRUE(s.mayGo(3.0, 0.02));
    s.sent(3.0, 0.02, 0.04, 0);
    EXPECT_NEAR(s.due, 3.04, 1e-12);
    EXPECT_FALSE(s.mayGo(3.0, 0));
    // A block is never sent more than `early` before its time.
    s.due = 5.0;
    EXPECT_FALSE(s.mayGo(4.97, 0.02));
    EXPECT_TRUE(s.mayGo(4.98, 0.02));
    EXPECT_TRUE(s.needsWakeBefore(5.03, 0.02));
    EXPECT_FALSE(s.needsWakeBefore(5.02, 0.02));
}

// A live stream's block that goes late: it stands where it was due (or where it came in, after a
// gap in the sound), so a carrier's late wake-ups never add up to a lag; a block on time or early
// is counted from its own time as before. A recording's schedule starts again from a late block.
TEST(SoundSchedule, ALiveBlockThatWentLateKeepsItsPlace) {
    constexpr double kInterval = 0.04, kEarly = 0.02, kDue = 1.0;
    struct Case {
        const char* name;
        double now, arrivedAt;
        double liveDue, recordingDue;
    };
    const std::vector<Case> cases = {
        {"on time", 1.0, 0.99, 1.04, 1.04},
        {"early", 0.985, 0.95, 1.04, 1.04},
        {"a late wake-up, the block came on time", 1.1, 0.99, 1.04, 1.14},
        {"a late wake-up, the block came late (a gap)", 1.1, 1.08, 1.12, 1.14},
        {"stamped after it went", 1.1, 1.2, 1.14, 1.14},
    };
    for (const auto& c : cases) {
        SoundSchedule live{kDue}, recording{kDue};
        live.sentLive(c.now, kEarly, c.arrivedAt, kInterval, 0);
        recording.sent(c.now, kEarly, kInterval, 0);
        EXPECT_NEAR(live.due, c.liveDue, 1e-9) << c.name;
        EXPECT_NEAR(recording.due, c.recordingDue, 1e-9) << c.name;
    }
    // A carrier that wakes 30 ms late at every other block: the blocks held back go at the next
    // wake-up, and the schedule stays where the blocks came in.
    SoundSchedule s{0};
    double now = 0;
    for (int i = 0; i < 100; ++i) {
        now = std::max(now, s.due) + (i % 2 ? 0.03 : 0);
        s.sentLive(now, kEarly, i * kInterval, kInterval, 0);
    }
    EXPECT_NEAR(s.due, 100 * kInterval, 1e-9);
}

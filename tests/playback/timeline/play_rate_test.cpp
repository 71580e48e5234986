// The rate fast play shows: seconds of recording played per second of real time, from the pictures
// shown, on a clock the test steps by hand.
#include "playback/PlayRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using playback::PlayRate;

namespace {

// A stretch of playback: `seconds` of real time at `rate`, a picture every `every` seconds.
struct Stretch {
    double seconds, rate, every;
};

// Feeds the pictures of the stretches in turn; `check` sees the rate after each, with the real
// time since the start and the rate of the stretch that picture belongs to. `stamped`: the
// pictures' places in the file are whole seconds, as a recorder stamps its frames.
template <class Check>
void play(PlayRate& r, const std::vector<Stretch>& stretches, Check check, double wall = 100.0, double played = 0,
          bool stamped = false) {
    double t = 0;
    for (const Stretch& s : stretches) {
        const int pictures = int(s.seconds / s.every + 0.5);
        for (int i = 0; i < pictures; ++i) {
            t += s.every;
            played += s.rate * s.every;
            r.add(wall + t, stamped ? std::floor(played) : played);
            check(t, s.rate);
        }
    }
}

} // namespace

// What is shown is either nothing yet (the label gives the asked speed) or within a fifth of the
// rate the clock runs at; and once the rate has held for the window and a little, it is shown.
TEST(PlayRate, ShowsNothingUntilTheRateHasSettledThenTheRateTheClockRuns) {
    struct Case {
        const char* what;
        std::vector<Stretch> stretches;
        double settledBy; // real seconds from the start by which a rate is shown
        bool stamped = false;
    };
    const Case cases[] = {
        {"steady from the start", {{5, 4, 0.04}}, 3.2},
        {"steady and fast, pictures dropped on the way", {{5, 20, 0.05}}, 3.2},
        {"steady and slow", {{5, 1.6, 0.04}}, 3.2},
        // The decoder runs through the pictures it had queued before it waits for the stream.
        {"a burst through the queue, then the stream's pace", {{0.7, 89, 0.01}, {5, 20, 0.03}}, 3.9},
        {"a long burst, then the stream's pace", {{1.3, 140, 0.01}, {5, 16, 0.03}}, 4.5},
        {"a short burst, then the stream's pace", {{0.1, 60, 0.005}, {5, 20, 0.03}}, 3.3},
        {"a slow start, then faster", {{0.8, 3, 0.05}, {5, 12, 0.03}}, 4.0},
        {"steady, stamped to the second", {{5, 4, 0.04}}, 3.2, true},
        {"slow, stamped to the second", {{5, 1.6, 0.04}}, 3.2, true},
        {"a long burst, then the stream's pace, stamped to the second", {{1.3, 140, 0.01}, {5, 16, 0.03}}, 4.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayRate r;
        double firstShown = -1;
        double last = 0, lastRate = 0;
        std::string wrong; // the first rate shown that was off, and when
        // Places stamped to the second are off by up to a second over the window.
        const double off = c.stamped ? 1.0 / PlayRate::kWindow : 0;
        play(r, c.stretches, [&](double t, double rate) {
            const double shown = r.shown();
            if (shown > 0 && firstShown < 0) firstShown = t;
            if (shown > 0 && std::abs(shown - rate) > rate / 5 + off && wrong.empty())
                wrong = std::to_string(shown) + " shown at " + std::to_string(t) + " s, the clock running at " +
                        std::to_string(rate);
            last = shown;
            lastRate = rate;
        }, 100.0, 0, c.stamped);
        EXPECT_EQ(wrong, "");
        EXPECT_GE(firstShown, PlayRate::kSettleSpan - 0.1) << "a span of pictures at least";
        EXPECT_LE(firstShown, c.settledBy);
        EXPECT_NEAR(last, lastRate, lastRate / 20 + off);
    }
}

// A jump back in the file (the next file, a seek) or a reset (another speed) starts again: nothing
// is shown until the new stretch has settled.
TEST(PlayRate, AJumpBackOrAResetStartsTheMeasureAgain) {
    for (const bool jump : {true, false}) {
        SCOPED_TRACE(jump ? "jump back" : "reset");
        PlayRate r;
        play(r, {{4, 8, 0.04}}, [](double, double) {});
        ASSERT_NEAR(r.shown(), 8, 0.5);
        double played = 32;
        if (jump) {
            played = 2;
        } else {
            r.reset();
        }
        bool early = false;
        play(r, {{2.9, 4, 0.04}}, [&](double, double) { early = early || r.shown() != 0; }, 104.0, played);
        EXPECT_FALSE(early) << "before the new stretch has settled";
        play(r, {{1, 4, 0.04}}, [](double, double) {}, 106.9, played + 11.6);
        EXPECT_NEAR(r.shown(), 4, 0.3);
    }
}

// Times and positions that are no numbers are ignored; a playback that stands still shows 0.
TEST(PlayRate, IgnoresWhatIsNoNumberAndAStillPictureShowsNoRate) {
    PlayRate r;
    play(r, {{2, 0, 0.04}}, [](double, double) {});
    EXPECT_EQ(r.shown(), 0);
    r.add(std::nan(""), 5);
    r.add(105, std::nan(""));
    EXPECT_EQ(r.shown(), 0);
    EXPECT_EQ(r.measured(), 0);
}

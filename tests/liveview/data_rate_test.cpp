// The single-channel player's data-rate label: per-tick deltas of the channel's byte count, a
// six-tick mean and the running total.
#include "liveview/LiveMediaSink.h"

#include <gtest/gtest.h>

namespace {

using live::DataRateWindow;

TEST(DataRateWindow, MeanOfTheLastSixTicksAndTheTotal) {
    DataRateWindow w;
    // Deltas of 1024, 2048 and 3072 bytes: a mean of 2048 bytes a second is 16 Kbps; 6144 bytes
    // in all show as 0.01 MB.
    EXPECT_EQ(w.tick(1024), "Rate: 8.00Kbps,Total:0.00MB");
    EXPECT_EQ(w.tick(3072), "Rate: 12.00Kbps,Total:0.00MB");
    EXPECT_EQ(w.tick(6144), "Rate: 16.00Kbps,Total:0.01MB");
    EXPECT_EQ(w.total(), 6144u);
}

TEST(DataRateWindow, ACountThatGoesDownAddsNothingThatTick) {
    DataRateWindow w;
    w.tick(100000);
    // Another channel's smaller counter after a channel change: that tick counts nothing, the
    // next ones count from the smaller value.
    EXPECT_EQ(w.tick(4000), "Rate: 390.62Kbps,Total:0.09MB");
    EXPECT_EQ(w.total(), 100000u);
    w.tick(50000);
    EXPECT_EQ(w.total(), 146000u);
}

TEST(DataRateWindow, OnlyTheLastSixTicksCount) {
    DataRateWindow w;
    uint64_t count = 0;
    for (int i = 0; i < 6; ++i)
        w.tick(count += 102400); // 800 Kbps each
    for (int i = 0; i < 6; ++i)
        w.tick(count);           // nothing more arrives
    EXPECT_EQ(w.tick(count), "Rate: 0.00Kbps,Total:0.59MB");
}

} // namespace

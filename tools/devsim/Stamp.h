// A clock drawn into a picture: the moment the picture was made, as bars a reader can take back
// from the decoded picture (however it was scaled), so that the time from a picture's making to
// its showing is measured without any side channel. The test peers that make pictures draw it
// (devsim with stamp_pictures, tools/rtspserver with --stamp); benchmarks and tests read it.
//
// The moment is the system's monotonic clock (CLOCK_MONOTONIC, std::chrono::steady_clock), shared
// by every process of the machine, in milliseconds modulo 2^24 (4.6 hours). Along the bottom of
// the picture are two bands, each an eighth of its height (b = height / 8 rows, integer division:
// the upper band from row height - 2b, the lower one from height - b): the upper band holds the 24
// bits as 24 cells across the whole width (cell i from column i * width / 24), most significant
// bit first, white (luma 235) for 1, black (16) for 0; the lower band the same cells inverted, so
// that a reader tells a cell it can read from one it cannot. Everything is in proportion to the
// picture, so a scaled copy reads the same.
#pragma once

#include <cstdint>
#include <optional>

namespace devsim {

constexpr int kStampBits = 24;
constexpr uint32_t kStampMask = (1u << kStampBits) - 1;

// The stamp of now.
uint32_t stamp_now();
// Milliseconds from a stamp to a later one (modulo 2^24).
uint32_t stamp_elapsed(uint32_t from, uint32_t to);

// Draws the stamp into a picture's luma plane (width x height, rows `stride` bytes apart).
// Pictures narrower than 48 or lower than 64 pixels get none.
void draw_stamp(uint8_t* luma, int width, int height, int stride, uint32_t stamp);

// Reads a stamp back from a luma plane, or from packed RGB24 rows (`stride` bytes apart). Nothing
// when a cell's two bands do not differ clearly (no stamp, or one lost to the coding).
std::optional<uint32_t> read_stamp(const uint8_t* luma, int width, int height, int stride);
std::optional<uint32_t> read_stamp_rgb(const uint8_t* rgb, int width, int height, int stride);

} // namespace devsim

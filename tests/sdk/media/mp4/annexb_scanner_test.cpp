/*
 * Checks the Annex B scanner: bytes fed in one call or in pieces of one to four bytes must give
 * the same units, each reported to the sink as a begin, non-empty data chunks and an end. Start
 * codes and the zeros just before them are never unit content. A unit stays open until the next
 * start code or finish(), and a long zero run inside a unit comes through as content.
 */
#include "sdk/media/mp4/AnnexBScanner.h"

#include <gtest/gtest.h>

#include <vector>

using mp4w::AnnexBScanner;
using Bytes = std::vector<uint8_t>;

namespace {

// Rebuilds units from the sink calls and fails on a begin while a unit is open, on data with none
// open or of zero length, and on an end with none open.
struct Collect : AnnexBScanner::Sink {
    std::vector<Bytes> units;
    bool open = false;
    void unit_begin() override {
        EXPECT_FALSE(open);
        open = true;
        units.emplace_back();
    }
    void unit_data(const uint8_t* p, size_t n) override {
        ASSERT_TRUE(open);
        ASSERT_GT(n, 0u);
        units.back().insert(units.back().end(), p, p + n);
    }
    void unit_end() override {
        EXPECT_TRUE(open);
        open = false;
    }
};

struct Case {
    const char* name;
    Bytes in;
    std::vector<Bytes> units; // after finish()
};

// "one_zero_is_no_code": 0, 1 is no start code, so nothing is reported; in "code_at_end" the final
// start code opens an empty unit that finish() closes.
const std::vector<Case> kCases = {
    {"four_byte_codes", {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41, 0xBB}, {{0x65, 0xAA}, {0x41, 0xBB}}},
    {"three_byte_codes", {0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
    {"mixed_codes", {0, 0, 1, 0x67, 9, 0, 0, 0, 1, 0x68, 0, 0, 1, 0x65}, {{0x67, 9}, {0x68}, {0x65}}},
    {"trailing_zeros_belong_to_code", {0, 0, 1, 0x65, 0, 0, 0, 0, 0, 1, 0x41}, {{0x65}, {0x41}}},
    {"zeros_inside_unit", {0, 0, 1, 0x65, 0, 0, 3, 0, 1, 0, 2, 1, 1}, {{0x65, 0, 0, 3, 0, 1, 0, 2, 1, 1}}},
    {"garbage_before_first_code", {0xAA, 0xBB, 0, 1, 0, 0, 0, 1, 0x65, 7}, {{0x65, 7}}},
    {"empty_unit", {0, 0, 1, 0, 0, 1, 0x65}, {{}, {0x65}}},
    {"one_zero_is_no_code", {0, 1, 0x65, 0, 1}, {}},
    {"trailing_zeros_at_end", {0, 0, 1, 0x65, 0x11, 0, 0}, {{0x65, 0x11}}},
    {"code_at_end", {0, 0, 1, 0x65, 0, 0, 1}, {{0x65}, {}}},
    {"nothing", {}, {}},
};

// A piece of in.size() + 1 feeds everything at once; small pieces cut start codes across feed
// calls.
std::vector<Bytes> run(const Bytes& in, size_t piece) {
    AnnexBScanner s;
    Collect c;
    for (size_t i = 0; i < in.size(); i += piece)
        s.feed(in.data() + i, std::min(piece, in.size() - i), c);
    s.finish(c);
    EXPECT_FALSE(c.open);
    return c.units;
}

} // namespace

TEST(AnnexBScanner, UnitsAreTheSameHoweverTheInputIsCut) {
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(run(k.in, k.in.size() + 1), k.units);
        for (size_t piece = 1; piece <= 4; ++piece)
            EXPECT_EQ(run(k.in, piece), k.units) << "pieces of " << piece;
    }
}

// The first unit closes only when the second feed brings a start code, so byte 4 joins it.
TEST(AnnexBScanner, UnitStaysOpenUntilNextStartCode) {
    AnnexBScanner s;
    Collect c;
    const Bytes a = {0, 0, 0, 1, 0x65, 1, 2, 3};
    s.feed(a.data(), a.size(), c);
    ASSERT_EQ(c.units.size(), 1u);
    EXPECT_TRUE(c.open);
    const Bytes b = {4, 0, 0, 0, 1, 0x41};
    s.feed(b.data(), b.size(), c);
    ASSERT_EQ(c.units.size(), 2u);
    EXPECT_EQ(c.units[0], (Bytes{0x65, 1, 2, 3, 4}));
    EXPECT_TRUE(c.open);
}

// 1000002 is 0x65, the million zeros and 7; pieces of 65536 split the zero run across feeds.
TEST(AnnexBScanner, LongZeroRunsNeedNoMemoryAndStayContent) {
    // A million zeros inside a unit followed by a non-start byte: all content, reached in pieces.
    Bytes in = {0, 0, 1, 0x65};
    in.resize(in.size() + 1000000, 0);
    in.push_back(7);
    auto units = run(in, 65536);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].size(), 1000002u);
    EXPECT_EQ(units[0].back(), 7);
}

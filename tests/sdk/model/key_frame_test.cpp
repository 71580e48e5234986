/*
 * Tests scanFrameUnits and isKeyFrame. They walk an H.264 or H.265 frame's units between Annex B
 * start codes and report three things: whether any unit is a key picture, whether any is a
 * parameter set, and where the first SPS lies with its length. A table of hand-built frames covers
 * both start-code lengths, leading garbage, cut units and one codec's bytes read as the other. A
 * randomized test compares the scanner with a plain byte-by-byte statement of the same rule. A
 * null, empty buffer must give no key frame.
 */
#include "sdk/model/KeyFrame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using kry::NalCodec;
using Bytes = std::vector<uint8_t>;

// H.265 unit headers: the type in bits 1-6 of the first byte, layer 0, temporal id 1.
Bytes hevc(int type) { return {uint8_t(type << 1), 0x01}; }

// Concatenates the parts in order, so a frame can be written as start codes followed by units.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes sc4 = {0, 0, 0, 1};
const Bytes sc3 = {0, 0, 1};
// H.264 unit headers carry the type in their low five bits: 0x67 is an SPS (7), 0x68 a PPS (8),
// 0x65 an IDR slice (5), 0x41 a non-IDR slice (1) and 0x09 an access unit delimiter (9).
const Bytes sps264 = {0x67, 0x42, 0xC0, 0x1E, 0xDA};
const Bytes pps264 = {0x68, 0xCE, 0x3C, 0x80};
const Bytes idr264 = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes slice264 = {0x41, 0x9A, 0x02, 0x11};
const Bytes aud264 = {0x09, 0xF0};

// key: some unit is a key picture; params: some unit is a parameter set; sps: an SPS was found and
// located.
struct Case {
    std::string name;
    NalCodec codec;
    Bytes bytes;
    bool key;
    bool params;
    bool sps;
};

std::vector<Case> cases() {
    // A unit counts once it has its whole header: one byte for H.264, two for H.265. So a lone
    // 0x65 after a start code is an IDR, but a single H.265 header byte at the end is skipped.
    std::vector<Case> c = {
        {"h264 IDR alone, four-byte start code", NalCodec::H264, cat({sc4, idr264}), true, false, false},
        {"h264 SPS PPS IDR, three-byte start codes", NalCodec::H264, cat({sc3, sps264, sc3, pps264, sc3, idr264}), true,
         true, true},
        {"h264 SPS PPS IDR, mixed start codes", NalCodec::H264, cat({sc4, sps264, sc3, pps264, sc4, idr264}), true, true,
         true},
        {"h264 non-IDR slice", NalCodec::H264, cat({sc4, slice264}), false, false, false},
        {"h264 parameter sets and a non-IDR slice", NalCodec::H264, cat({sc4, sps264, sc4, pps264, sc4, slice264}),
         false, true, true},
        {"h264 parameter sets alone", NalCodec::H264, cat({sc4, sps264, sc4, pps264}), false, true, true},
        {"h264 access unit delimiter before the IDR", NalCodec::H264, cat({sc4, aud264, sc4, idr264}), true, false,
         false},
        {"h264 IDR after leading garbage", NalCodec::H264, cat({{0x12, 0x34}, sc3, idr264}), true, false, false},
        {"h264 IDR whose unit is cut after its header", NalCodec::H264, cat({sc4, slice264, sc3, {0x65}}), true, false,
         false},
        {"h264 start code with nothing after it", NalCodec::H264, cat({sc4, slice264, sc4}), false, false, false},
        {"h264 IDR type byte without a start code", NalCodec::H264, idr264, false, false, false},
        {"h264 two zero bytes are no start code", NalCodec::H264, {0x00, 0x01, 0x65, 0x88}, false, false, false},
        {"h264 ones and single zeros in a slice are no start code", NalCodec::H264,
         cat({sc4, slice264, {0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x01, 0x01}, sc3, idr264}), true, false, false},
        {"h264 zeros only", NalCodec::H264, {0, 0, 0, 0, 0}, false, false, false},
        {"h264 empty", NalCodec::H264, {}, false, false, false},
        {"h265 VPS SPS PPS IDR_W_RADL", NalCodec::H265,
         cat({sc4, hevc(32), {0x0C}, sc4, hevc(33), {0x01}, sc4, hevc(34), {0xC1}, sc4, hevc(19), {0xAF}}), true, true,
         true},
        {"h265 parameter sets and a TRAIL_R picture", NalCodec::H265,
         cat({sc4, hevc(32), sc4, hevc(33), sc4, hevc(34), sc4, hevc(1), {0xD0}}), false, true, true},
        {"h265 AUD before a CRA picture", NalCodec::H265, cat({sc3, hevc(35), {0x50}, sc3, hevc(21), {0xAF}}), true,
         false, false},
        {"h265 unit cut inside its two-byte header", NalCodec::H265, cat({sc4, hevc(1), sc4, {uint8_t(19 << 1)}}), false,
         false, false},
        {"h265 empty", NalCodec::H265, {}, false, false, false},
        // An H.264 IDR's type byte read as H.265 is type 50: no picture of that codec.
        {"h264 IDR read as h265", NalCodec::H265, cat({sc4, idr264}), false, false, false},
        // An H.265 IDR_W_RADL header (0x26) read as H.264 is type 6 (SEI).
        {"h265 IDR read as h264", NalCodec::H264, cat({sc4, hevc(19)}), false, false, false},
    };
    // Every IRAP type of H.265 (BLA, IDR, CRA, the reserved IRAP types) is a key picture; the
    // types on either side of the range are not.
    for (int t = 15; t <= 24; ++t)
        c.push_back({"h265 type " + std::to_string(t), NalCodec::H265, cat({sc4, hevc(t), {0xAF, 0x01}}),
                     t >= 16 && t <= 23, false, false});
    return c;
}

TEST(KeyFrameRule, TellsKeyFramesParameterSetsAndTheSpsApart) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // One pass gives all three answers; sps points into c.bytes, so it is valid only while
        // that buffer lives.
        const kry::FrameUnits u = kry::scanFrameUnits(c.bytes.data(), c.bytes.size(), c.codec);
        EXPECT_EQ(u.key, c.key);
        EXPECT_EQ(u.params, c.params);
        EXPECT_EQ(u.sps != nullptr, c.sps);
        // isKeyFrame must give the same answer as the scan's key flag for every case.
        EXPECT_EQ(kry::isKeyFrame(c.bytes.data(), c.bytes.size(), c.codec), c.key);
    }
}

TEST(KeyFrameRule, TheSpsIsTheFirstOneWithoutTheNextStartCodesZeros) {
    // A second SPS header (0x67) follows the first. Only the first may be reported, and its length
    // must stop before the zero that leads the next four-byte start code.
    const Bytes other = {0x67, 0x64, 0x00, 0x28};
    const Bytes f = cat({sc4, sps264, sc4, other, sc4, idr264});
    const kry::FrameUnits u = kry::scanFrameUnits(f.data(), f.size(), NalCodec::H264);
    ASSERT_NE(u.sps, nullptr);
    EXPECT_EQ(Bytes(u.sps, u.sps + u.spsLen), sps264);
}

// The rule read byte by byte, as it is written: every unit between start codes, for streams of
// random bytes where start codes, ones and zeros are common.
kry::FrameUnits byteByByte(const Bytes& b, NalCodec codec) {
    kry::FrameUnits u;
    // The header length is 1 byte for H.264 and 2 for H.265. A unit shorter than its header is
    // ignored.
    const size_t n = b.size(), header = codec == NalCodec::H265 ? 2 : 1;
    std::vector<size_t> starts; // the first byte after each start code
    // Every 0,0,1 is found, so a four-byte start code is seen through its last three bytes and its
    // leading zero is left on the unit before it.
    for (size_t k = 0; k + 2 < n; ++k)
        if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1) starts.push_back(k + 3);
    for (size_t s = 0; s < starts.size(); ++s) {
        const size_t i = starts[s];
        // A unit ends where the next 0,0,1 begins; the last unit ends at the end of the buffer.
        size_t end = s + 1 < starts.size() ? starts[s + 1] - 3 : n;
        while (end > i && b[end - 1] == 0) --end;
        // An empty unit, such as a start code at the very end of the buffer, or a cut header fails
        // this check and sets no flag.
        if (end < i + header) continue;
        const int type = kry::nalUnitType(codec, b[i]);
        u.key = u.key || kry::isKeyPictureUnit(codec, type);
        u.params = u.params || kry::isParameterSetUnit(codec, type);
        // Only the first SPS is kept; later ones still set params.
        if (kry::isSpsUnit(codec, type) && !u.sps) u.sps = b.data() + i, u.spsLen = end - i;
    }
    return u;
}

TEST(KeyFrameRule, AgreesWithTheRuleReadByteByByte) {
    // A fixed seed makes a failure repeat, and the round number printed with each assertion
    // locates it.
    std::mt19937 rng(7);
    // Zeros and ones are weighted so start codes come up often, mixed with bytes that read as unit
    // headers of either codec.
    const uint8_t alphabet[] = {0, 0, 0, 1, 1, 0x65, 0x67, 0x68, 0x41, 0x26, 0x42, 0x40, 0xAF};
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 39, so empty and very short buffers are covered.
        Bytes b(rng() % 40);
        for (auto& x : b) x = alphabet[rng() % sizeof alphabet];
        for (const NalCodec codec : {NalCodec::H264, NalCodec::H265}) {
            const kry::FrameUnits want = byteByByte(b, codec);
            const kry::FrameUnits got = kry::scanFrameUnits(b.data(), b.size(), codec);
            ASSERT_EQ(got.key, want.key) << round;
            ASSERT_EQ(got.params, want.params) << round;
            // The pointers themselves are compared, so both must pick the same SPS in the same
            // buffer.
            ASSERT_EQ(got.sps, want.sps) << round;
            ASSERT_EQ(got.spsLen, want.spsLen) << round;
        }
    }
}

TEST(KeyFrameRule, NoBytesAtAllIsNoKeyFrame) {
    // With a length of 0 the null pointer must never be read.
    EXPECT_FALSE(kry::isKeyFrame(nullptr, 0, NalCodec::H264));
    EXPECT_FALSE(kry::isKeyFrame(nullptr, 0, NalCodec::H265));
}

} // namespace

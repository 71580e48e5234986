// Frame writer and parser: frames built by hand and by FramePack, fed in pieces of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/media/FramePack.h"
#include "sdk/media/FrameParser.h"
#include "sdk/base/ByteOrder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A frame built byte by byte, independent of FramePack.
Bytes make_frame(uint8_t type, const Bytes& ext, const Bytes& payload, const char* magic = "QXAV",
                 const char* trailer = "qxav", uint32_t date = 0, int32_t total_override = -1) {
    // The frame size is a 24-byte header, then the extension, then the payload, then an 8-byte
    // trailer. An empty extension with an 80-byte payload gives 24 + 0 + 80 + 8 = 112 bytes.
    uint32_t total = uint32_t(24 + ext.size() + payload.size() + 8);
    // The buffer is zero-filled, so header bytes not written below (5 to 7, 20, 21 and 23) stay
    // zero.
    Bytes f(total, 0);
    std::memcpy(f.data(), magic, 4);
    f[4] = type;
    // Offset 8 always gets 7 here. The FramePack round-trip test shows that packed frames advance
    // this field by one per frame.
    kry::put_le32(&f[8], 7);
    // With an override, the header can claim a wrong length while the trailer still gets the real
    // total. Any negative override, not only the default -1, writes the real total.
    kry::put_le32(&f[12], total_override >= 0 ? uint32_t(total_override) : total);
    kry::put_le32(&f[16], date);
    // The extension length is a single byte, so it only holds extensions of up to 255 bytes. The
    // extension itself is always copied in full at offset 24.
    f[22] = uint8_t(ext.size());
    std::copy(ext.begin(), ext.end(), f.begin() + 24);
    std::copy(payload.begin(), payload.end(), f.begin() + 24 + ext.size());
    // The last 8 bytes are the 4-byte trailer tag followed by the real total again, little-endian.
    std::memcpy(&f[total - 8], trailer, 4);
    kry::put_le32(&f[total - 4], total);
    return f;
}

// Byte i is seed + 7*i, wrapping at 256. Because 7 is odd, 256 consecutive bytes are all
// different, and different seeds give different payloads, so swapped or merged frames show up.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

// Wraps one parser for a test scope. A failed create is only reported through EXPECT, so p may
// stay null.
struct Parser {
    FrameParser* p = nullptr;
    Parser() { EXPECT_EQ(frame_parser_create(&p), 0u); }
    ~Parser() { frame_parser_destroy(p); }
    // Returns frame_parser_input's status, which most tests ignore.
    uint32_t input(const Bytes& b) { return frame_parser_input(p, b.data(), uint32_t(b.size())); }
    // Drains every complete frame, keeping copies of their payloads.
    std::vector<Bytes> drain(std::vector<FrameInfo>* infos = nullptr, uint32_t* last = nullptr) {
        std::vector<Bytes> out;
        FrameInfo fi;
        uint32_t rc;
        // The loop stops at the first nonzero code. That code is handed back through last, so
        // tests can tell INCOMPLETE apart from NO_FRAME.
        while ((rc = frame_parser_next_frame(p, &fi)) == 0) {
            // The payload bytes are copied while this record is current, so results can be
            // compared after the parser is fed again.
            out.emplace_back(fi.payload, fi.payload + fi.payload_size);
            if (infos) infos->push_back(fi);
        }
        if (last) *last = rc;
        return out;
    }
};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

// Frame a is 24 + 8 + 300 + 8 = 340 bytes and frame b is 24 + 4 + 160 + 8 = 196 bytes.
TEST(FrameParser, TwoFramesSplitAtEveryOffsetComeOutWhole) {
    Bytes a = make_frame(0xfd, {0x80, 0, 0xf0, 0x87, 0x81, 0, 96, 25}, pattern(300, 1));
    Bytes b = make_frame(0xf0, {0x83, 1, 14, 2}, pattern(160, 9));
    Bytes all = concat({a, b});
    // Cuts run from 0 to all.size() inclusive, so an empty first piece and an empty second piece
    // are both tried.
    for (size_t cut = 0; cut <= all.size(); ++cut) {
        Parser ps;
        ps.input(Bytes(all.begin(), all.begin() + cut));
        uint32_t rc1 = 0;
        auto got = ps.drain(nullptr, &rc1);
        ps.input(Bytes(all.begin() + cut, all.end()));
        uint32_t rc2 = 0;
        auto more = ps.drain(nullptr, &rc2);
        got.insert(got.end(), more.begin(), more.end());
        ASSERT_EQ(got.size(), 2u) << "cut " << cut;
        EXPECT_EQ(got[0], pattern(300, 1));
        EXPECT_EQ(got[1], pattern(160, 9));
        // After the second input every byte belongs to a delivered frame, so the last code must be
        // NO_FRAME.
        EXPECT_EQ(rc2, FRAME_PARSER_NO_FRAME);
        // With 48 or more bytes buffered but frame a not yet complete, the parser must report
        // INCOMPLETE. Below 48 bytes the code is not checked, because the last test shows that
        // fewer than 48 bytes give NO_FRAME.
        if (cut >= 48 && cut < a.size()) {
            EXPECT_EQ(rc1, FRAME_PARSER_INCOMPLETE) << cut;
        }
    }
}

TEST(FrameParser, FrameOverThreeInputsWaitsForTheLastPiece) {
    // The frame is 532 bytes, fed as 100, then 300, then 132 bytes. Only the last piece completes
    // it.
    Bytes f = make_frame(0xfc, {}, pattern(500, 3));
    Parser ps;
    uint32_t rc;
    ps.input(Bytes(f.begin(), f.begin() + 100));
    EXPECT_TRUE(ps.drain(nullptr, &rc).empty());
    EXPECT_EQ(rc, FRAME_PARSER_INCOMPLETE);
    ps.input(Bytes(f.begin() + 100, f.begin() + 400));
    EXPECT_TRUE(ps.drain(nullptr, &rc).empty());
    EXPECT_EQ(rc, FRAME_PARSER_INCOMPLETE);
    ps.input(Bytes(f.begin() + 400, f.end()));
    EXPECT_EQ(ps.drain(nullptr, &rc).size(), 1u);
}

TEST(FrameParser, RecordFieldsOfVideoAndAudioFrames) {
    // 2024-05-06 07:08:09
    uint32_t date = (24u << 26) | (5u << 22) | (6u << 17) | (7u << 12) | (8u << 6) | 9u;
    Bytes i = make_frame(0xfd, {0x80, 0, 0xf0, 0x87, 0x81, 0, 96, 25}, pattern(64, 1), "QXAV", "qxav", date);
    Bytes p = make_frame(0xfc, {0x81, 0, 96, 30}, pattern(64, 2), "QXAV", "qxav", date);
    Bytes a = make_frame(0xf0, {0x83, 1, 14, 2}, pattern(64, 3), "QXAV", "qxav", date);
    Bytes x = make_frame(0xf1, {0x83, 1, 14, 2}, pattern(64, 4), "QXAV", "qxav", date);
    Parser ps;
    ps.input(concat({i, p, a, x}));
    std::vector<FrameInfo> fi;
    ASSERT_EQ(ps.drain(&fi).size(), 4u);
    // The expected values are read from the extension bytes of frame i and the header date.
    EXPECT_EQ(fi[0].kind, 1u);
    EXPECT_EQ(fi[0].sub_kind, 1u);
    EXPECT_EQ(fi[0].width, 1920);
    EXPECT_EQ(fi[0].height, 1080);
    EXPECT_EQ(fi[0].frame_rate, 25u);
    EXPECT_EQ(fi[0].codec, 96u);
    EXPECT_EQ(fi[0].year, 24u);
    EXPECT_EQ(fi[0].month, 5u);
    EXPECT_EQ(fi[0].day, 6u);
    EXPECT_EQ(fi[0].hour, 7u);
    EXPECT_EQ(fi[0].minute, 8u);
    EXPECT_EQ(fi[0].second, 9u);
    EXPECT_EQ(fi[0].frame_size, i.size());
    EXPECT_EQ(fi[0].payload_size, 64u);
    EXPECT_EQ(fi[1].kind, 1u);
    EXPECT_EQ(fi[1].sub_kind, 2u);
    EXPECT_EQ(fi[1].frame_rate, 0u); // only I-frames carry it
    EXPECT_EQ(fi[1].codec, 96u);
    EXPECT_EQ(fi[1].second, 9u);
    EXPECT_EQ(fi[2].kind, 2u);
    EXPECT_EQ(fi[2].codec, 14u);
    EXPECT_EQ(fi[2].audio_track, 1u);
    EXPECT_EQ(fi[2].audio_rate_code, 2u);
    // A 0xf1 frame is reported with kind 0, codec 0 and even a zero year, although its header
    // carries the date. Only the payload is delivered.
    EXPECT_EQ(fi[3].kind, 0u);
    EXPECT_EQ(fi[3].codec, 0u);
    EXPECT_EQ(fi[3].year, 0u);
    EXPECT_EQ(fi[3].payload_size, 64u);
}

TEST(FrameParser, GarbageBetweenFramesAndDamagedFramesAreSkipped) {
    Bytes good1 = make_frame(0xfc, {}, pattern(80, 1));
    Bytes bad_trailer = make_frame(0xfc, {}, pattern(80, 2), "QXAV", "xxxx");
    Bytes good2 = make_frame(0xfc, {}, pattern(80, 3));
    Bytes junk = pattern(333, 77);
    // These are 20 bytes that start like a header but are too short to hold a trailer at byte 40.
    // The parser must give them up and go on to the next magic.
    Bytes false_magic = {'Q', 'X', 'A', 'V', 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}; // length 0: read as 48
    Parser ps;
    // Junk appears before the first frame, between frames, and right before a damaged frame. Only
    // the two well-formed frames may come out, in order.
    ps.input(concat({junk, good1, junk, false_magic, bad_trailer, junk, good2}));
    auto got = ps.drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], pattern(80, 1));
    EXPECT_EQ(got[1], pattern(80, 3));
}

// 1000 bytes hold no magic, so all but the last four are dropped. The kept bytes are 0x11 followed
// by "QXA", so a magic split across two inputs is still found.
TEST(FrameParser, RingWithoutMagicKeepsItsLastFourBytes) {
    Bytes f = make_frame(0xfc, {}, pattern(70, 5));
    Parser ps;
    Bytes junk(1000, 0x11);
    junk.insert(junk.end(), f.begin(), f.begin() + 3); // "QXA"
    ps.input(junk);
    uint32_t rc;
    EXPECT_TRUE(ps.drain(nullptr, &rc).empty());
    EXPECT_EQ(rc, FRAME_PARSER_NO_FRAME);
    // This reads the parser's internal byte count directly.
    EXPECT_EQ(ps.p->fill, 4u);
    ps.input(Bytes(f.begin() + 3, f.end()));
    auto got = ps.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], pattern(70, 5));
}

TEST(FrameParser, DhavFramesAndQxavPrecedence) {
    Bytes d = make_frame(0xfc, {}, pattern(60, 1), "DHAV", "dhav");
    Bytes q = make_frame(0xfc, {}, pattern(60, 2));
    {
        Parser ps;
        // Two DHAV frames back to back with "dhav" trailers are both delivered.
        ps.input(concat({d, d}));
        EXPECT_EQ(ps.drain().size(), 2u);
    }
    {
        // A "DHAV" frame with a "qxav" trailer is not a frame.
        Parser ps;
        ps.input(make_frame(0xfc, {}, pattern(60, 1), "DHAV", "qxav"));
        EXPECT_TRUE(ps.drain().empty());
    }
    {
        // "DHAV" is looked for only when no "QXAV" is buffered: the earlier DHAV frame is skipped.
        Parser ps;
        ps.input(concat({d, q}));
        auto got = ps.drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], pattern(60, 2));
    }
}

TEST(FrameParser, LengthAndExtensionBounds) {
    struct Case {
        const char* name;
        Bytes frame;
        bool found;
        uint32_t payload_offset;
        uint32_t payload_size;
    };
    // Extension byte 50 on a frame with 50 extension bytes: the payload starts at frame byte 68.
    Bytes big_ext = make_frame(0xfc, Bytes(50, 0), pattern(100, 1));
    // Total length below 48 is read as 48; with a trailer at byte 40 that fails.
    Bytes short_total = make_frame(0xfc, {}, pattern(8, 1), "QXAV", "qxav", 0, 20);
    // A 48-byte frame that claims 44 extension bytes: the extension is clamped to 16 bytes.
    Bytes tiny = make_frame(0xfc, Bytes(16, 0), {}, "QXAV", "qxav");
    // The 48-byte frame has 16 real extension bytes, and its extension byte is changed to 44 after
    // building.
    tiny[22] = 44;
    // Negative total (as a signed value) is clamped to 48 as well.
    Bytes negative = make_frame(0xfc, {}, pattern(16, 1), "QXAV", "qxav", 0, -5);
    // For big_ext (24 + 50 + 100 + 8 = 182 bytes), the extension is taken as 44 bytes. The payload
    // starts at 24 + 44 = 68 and is 182 - 68 - 8 = 106 bytes, which includes the last 6 extension
    // bytes. For tiny, the payload starts at 24 + 16 = 40 and is empty.
    std::vector<Case> cases = {
        {"oversize extension", big_ext, true, 68, uint32_t(big_ext.size() - 32 - 44)},
        {"total below 48", short_total, false, 0, 0},
        {"extension clamped to total - 32", tiny, true, 40, 0},
        {"negative total read as 48", negative, true, 24, 16},
    };
    for (auto& c : cases) {
        Parser ps;
        ps.input(c.frame);
        std::vector<FrameInfo> fi;
        ps.drain(&fi);
        ASSERT_EQ(fi.size(), c.found ? 1u : 0u) << c.name;
        if (c.found) {
            // The payload offset is measured as the distance between the payload and frame
            // pointers of the record.
            EXPECT_EQ(uint32_t(fi[0].payload - fi[0].frame), c.payload_offset) << c.name;
            EXPECT_EQ(fi[0].payload_size, c.payload_size) << c.name;
        }
    }
}

TEST(FrameParser, CheckBytesOfTag88AreNotReadAsTags) {
    // A check value whose bytes look like tags 0x81 / 0x83 must not rewrite codec or rate.
    Bytes ext = {0x83, 1, 14, 2, 0x88, 0x81, 0x83, 0x05, 0x07, 0, 0, 2};
    Bytes f = make_frame(0xf0, ext, pattern(320, 1));
    // The 0x82 entry also spans eight bytes. The 0x80 inside it must not set width, while the 0x81
    // entry after it gives codec 96 and rate 25.
    Bytes vext = {0x82, 0x83, 0x81, 0x80, 0, 5, 0, 3, 0x81, 0, 96, 25};
    Bytes v = make_frame(0xfd, vext, pattern(32, 1));
    Parser ps;
    ps.input(concat({f, v}));
    std::vector<FrameInfo> fi;
    ps.drain(&fi);
    ASSERT_EQ(fi.size(), 2u);
    EXPECT_EQ(fi[0].codec, 14u);
    EXPECT_EQ(fi[0].audio_rate_code, 2u);
    EXPECT_EQ(fi[1].codec, 96u);
    EXPECT_EQ(fi[1].frame_rate, 25u);
    EXPECT_EQ(fi[1].width, 0);
}

TEST(FrameParser, OverflowEmptiesTheRingAndResynchronises) {
    Bytes f = make_frame(0xfc, {}, pattern(1000, 1));
    Parser ps;
    // Half a frame, then more than the free space: the half frame is lost.
    ps.input(Bytes(f.begin(), f.begin() + 500));
    Bytes filler(kFrameParserRingSize - 100, 0x22);
    ps.input(filler);
    EXPECT_EQ(ps.p->fill, filler.size());
    // The full frame still comes out whole after the overflow.
    ps.input(f);
    auto got = ps.drain();
    ASSERT_EQ(got.size(), 1u);
    // An input longer than the ring keeps its tail.
    Bytes huge(kFrameParserRingSize + 5000, 0x33);
    huge.insert(huge.end(), f.begin(), f.end());
    ps.input(huge);
    EXPECT_EQ(ps.p->fill, kFrameParserRingSize);
    EXPECT_EQ(ps.drain().size(), 1u);
}

TEST(FrameParser, LongStreamWrapsTheRingWithoutLoss) {
    // About 2.4 MB through the 512 KiB ring in odd pieces, frames and magics straddling its end.
    Bytes all;
    std::vector<Bytes> payloads;
    // Even frames are 0xf0 audio with a 4-byte extension, and odd frames are 0xfc with none.
    // Payloads of 300 to 999 bytes make frame edges fall at varying ring offsets.
    for (int i = 0; i < 3000; ++i) {
        payloads.push_back(pattern(size_t(300 + (i * 37) % 700), uint8_t(i)));
        Bytes f = make_frame(i % 2 ? 0xfc : 0xf0, i % 2 ? Bytes{} : Bytes{0x83, 1, 14, 2}, payloads.back());
        all.insert(all.end(), f.begin(), f.end());
    }
    Parser ps;
    std::vector<Bytes> got;
    for (size_t off = 0; off < all.size();) {
        // The piece length 1 + (off*7919) % 20011 lies between 1 and 20011 and is deterministic,
        // so a failure repeats.
        size_t n = std::min<size_t>(all.size() - off, 1 + (off * 7919) % 20011);
        ps.input(Bytes(all.begin() + long(off), all.begin() + long(off + n)));
        auto more = ps.drain();
        got.insert(got.end(), more.begin(), more.end());
        off += n;
    }
    ASSERT_EQ(got.size(), payloads.size());
    EXPECT_EQ(got, payloads);
}

// Frames taken out as they come leave the ring empty, and an empty ring starts again at its
// beginning: a long stream then uses no more of the ring than its largest input.
TEST(FrameParser, StreamTakenWholeKeepsToTheStartOfTheRing) {
    Parser ps;
    uint32_t furthest = 0;
    for (int i = 0; i < 2000; ++i) {
        Bytes f = make_frame(0xfc, {}, pattern(size_t(300 + (i * 37) % 700), uint8_t(i)));
        // Every other frame comes in two pieces, the first ending inside the frame.
        const size_t cut = i % 2 ? f.size() : f.size() / 3;
        ps.input(Bytes(f.begin(), f.begin() + long(cut)));
        furthest = std::max(furthest, ps.p->write_pos);
        size_t got = ps.drain().size();
        if (cut < f.size()) {
            EXPECT_EQ(got, 0u);
            ps.input(Bytes(f.begin() + long(cut), f.end()));
            furthest = std::max(furthest, ps.p->write_pos);
            got = ps.drain().size();
        }
        ASSERT_EQ(got, 1u) << "frame " << i;
        EXPECT_EQ(ps.p->fill, 0u);
        EXPECT_EQ(ps.p->read_pos, 0u);
        EXPECT_EQ(ps.p->write_pos, 0u);
    }
    // The largest payload is 300 + 699 = 999 bytes, so no single input is longer than 24 + 999 +
    // 8. Since each frame starts at ring position 0, write_pos never goes past that.
    EXPECT_LE(furthest, 24u + 1000u + 8u);
}

TEST(FrameParser, NullArgumentsAndPeekFind) {
    FrameInfo fi;
    EXPECT_EQ(frame_parser_next_frame(nullptr, &fi), FRAME_PARSER_NULL_PARSER);
    EXPECT_EQ(frame_parser_destroy(nullptr), FRAME_PARSER_NULL_PARSER);
    Parser ps;
    EXPECT_EQ(frame_parser_next_frame(ps.p, nullptr), FRAME_PARSER_NULL_RECORD);
    EXPECT_EQ(frame_parser_input(nullptr, nullptr, 0), FRAME_PARSER_NULL_PARSER);
    EXPECT_EQ(frame_parser_input(ps.p, nullptr, 4), FRAME_PARSER_NULL_DATA);
    ps.input({'a', 'b', 'Q', 'X', 'A', 'V'});
    const uint8_t q[] = {'Q', 'X', 'A', 'V'};
    const uint8_t d[] = {'D', 'H', 'A', 'V'};
    // find returns the offset of the pattern among the buffered bytes, or -1 when it is absent.
    EXPECT_EQ(frame_parser_find(ps.p, q, 4), 2);
    EXPECT_EQ(frame_parser_find(ps.p, d, 4), -1);
    uint8_t buf[16] = {};
    // peek copies at most 16 bytes but reports only the 6 that are buffered, and leaves them in
    // place for the drain below.
    EXPECT_EQ(frame_parser_peek(ps.p, buf, 16), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "abQXAV");
    uint32_t rc;
    ps.drain(nullptr, &rc);
    EXPECT_EQ(rc, FRAME_PARSER_NO_FRAME); // fewer than 48 bytes
}

// ---- writer ----

TEST(FramePack, Crc32OfCheckString) {
    const char* s = "123456789";
    // "123456789" is the standard CRC-32 check input, and 0xCBF43926 is its well-known check
    // value.
    EXPECT_EQ(FramePack::checkCRC32Table(reinterpret_cast<const uint8_t*>(s), 9), 0xCBF43926u);
    uint32_t v = 0;
    EXPECT_EQ(FramePack::check(reinterpret_cast<const uint8_t*>(s), 9, kCheckCRC32, &v), 1);
    EXPECT_EQ(v, 0xCBF43926u);
    EXPECT_EQ(FramePack::check(reinterpret_cast<const uint8_t*>(s), 9, kCheckSum, &v), 1);
    EXPECT_EQ(v, uint32_t('1' + '2' + '3' + '4' + '5' + '6' + '7' + '8' + '9'));
    EXPECT_EQ(FramePack::check(reinterpret_cast<const uint8_t*>(s), 9, kCheckXor, &v), 1);
    EXPECT_EQ(v, uint32_t('1' ^ '2' ^ '3' ^ '4' ^ '5' ^ '6' ^ '7' ^ '8' ^ '9'));
    // check returns 1 and fills v only for a real check type, non-null data and a nonzero length.
    // Otherwise it returns 0.
    EXPECT_EQ(FramePack::check(reinterpret_cast<const uint8_t*>(s), 9, kCheckNone, &v), 0);
    EXPECT_EQ(FramePack::check(nullptr, 9, kCheckSum, &v), 0);
    EXPECT_EQ(FramePack::check(reinterpret_cast<const uint8_t*>(s), 0, kCheckSum, &v), 0);
}

// The packer is set for channel 0, frame type 0xf0 and a CRC-32 check, with the audio-info
// extension enabled and filled.
static FramePack talk_packer() {
    FramePack fp;
    fp.setFrameInfo_chnNum(0, 0xf0, kCheckCRC32);
    fp.setFmExtType(kFmExtAudioInfo);
    const uint8_t audio[3] = {1, 14, 2};
    fp.setFmExtInfo(kFmExtAudioInfo, audio);
    return fp;
}

TEST(FramePack, TalkFrameOf364BytesRoundTrips) {
    FramePack fp = talk_packer();
    fp.setClock([] { return std::time_t(1700000000); });
    Bytes payload = pattern(320, 3);
    uint32_t len = 0;
    // With a null output buffer, the call only reports the needed length and returns 0.
    EXPECT_EQ(fp.packFrame_inData(payload.data(), 320, nullptr, &len), 0);
    // The length is 24 + 12 extension bytes (a 4-byte audio tag and an 8-byte check tag) + 320 + 8
    // = 364.
    EXPECT_EQ(len, 364u);
    Bytes out(len);
    EXPECT_EQ(fp.packFrame_inData(payload.data(), 320, out.data(), &len), 364);
    EXPECT_EQ(std::memcmp(out.data(), "QXAV", 4), 0);
    EXPECT_EQ(out[4], 0xf0);
    EXPECT_EQ(out[22], 12);
    uint8_t sum = 0;
    // Byte 23 must equal the 8-bit sum of bytes 0 to 22, with wrap-around.
    for (int i = 0; i < 23; ++i) sum = uint8_t(sum + out[i]);
    EXPECT_EQ(out[23], sum);
    EXPECT_EQ(out[24], 0x83);
    EXPECT_EQ(out[28], 0x88);
    // The check tag at 28 carries the payload's CRC-32 at 29 to 32, little-endian.
    EXPECT_EQ(kry::get_le32(&out[29]), FramePack::checkCRC32Table(payload.data(), 320));
    EXPECT_EQ(out[35], 2);
    EXPECT_EQ(std::memcmp(&out[356], "qxav", 4), 0);
    EXPECT_EQ(kry::get_le32(&out[360]), 364u);
    // The header date at 16 is the packer's m_time.
    EXPECT_EQ(kry::get_le32(&out[16]), fp.m_time);

    // Sequence numbers advance by one per packed frame.
    Bytes out2(len);
    fp.packFrame_inData(payload.data(), 320, out2.data(), &len);
    EXPECT_EQ(kry::get_le32(&out2[8]), kry::get_le32(&out[8]) + 1);

    // Whatever the check value's bytes, the parser reads codec 14 at 8000 Hz, for many payloads.
    Parser ps;
    int good = 0;
    for (int k = 0; k < 400; ++k) {
        Bytes pl = pattern(320, uint8_t(k));
        // Changing the first byte per frame makes the check value vary, so check bytes that look
        // like tags get exercised.
        pl[0] = uint8_t(k >> 1);
        Bytes fr(364);
        uint32_t l = 364;
        ASSERT_EQ(fp.packFrame_inData(pl.data(), 320, fr.data(), &l), 364);
        ps.input(fr);
        std::vector<FrameInfo> fi;
        auto got = ps.drain(&fi);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], pl);
        good += fi[0].kind == 2 && fi[0].codec == 14 && fi[0].audio_rate_code == 2 && fi[0].audio_track == 1;
    }
    EXPECT_EQ(good, 400);
}

TEST(FramePack, ErrorsAndSizes) {
    Bytes payload = pattern(10, 1);
    uint32_t len = 0;
    FramePack unset;
    // A packer never given a frame type returns -3.
    EXPECT_EQ(unset.packFrame_inData(payload.data(), 10, nullptr, &len), -3);
    FramePack fp = talk_packer();
    EXPECT_EQ(fp.packFrame_inData(payload.data(), 10, nullptr, nullptr), -1);
    EXPECT_EQ(fp.packFrame_inData(payload.data(), 10, nullptr, &len), 0);
    // The length is 24 + 12 + 10 + 8 = 54.
    EXPECT_EQ(len, 54u);
    Bytes out(len);
    uint32_t short_len = len - 1;
    // A buffer one byte too small gives -2. A zero buffer length, null data or an empty payload
    // give -1.
    EXPECT_EQ(fp.packFrame_inData(payload.data(), 10, out.data(), &short_len), -2);
    uint32_t zero = 0;
    EXPECT_EQ(fp.packFrame_inData(payload.data(), 10, out.data(), &zero), -1);
    EXPECT_EQ(fp.packFrame_inData(nullptr, 10, out.data(), &len), -1);
    EXPECT_EQ(fp.packFrame_inData(payload.data(), 0, out.data(), &len), -1);
}

TEST(FramePack, TagsDatesAndDefaults) {
    FramePack fresh;
    EXPECT_EQ(fresh.m_eFmType, 0);
    EXPECT_EQ(fresh.m_eCheckType, -1);
    EXPECT_EQ(fresh.m_nChannel, -1);
    EXPECT_EQ(fresh.calExtLen(), 0);

    FramePack fp;
    fp.setFrameInfo_chnNum(3, 0xfd, kCheckNone);
    fp.setFmExtType(kFmExtPicSize | kFmExtPlayBack);
    const uint8_t pic[3] = {96, 0xf0, 0x87};
    const uint8_t pb[3] = {0, 96, 25};
    const uint8_t au[3] = {1, 14, 2};
    // Tags outside the set enabled by setFmExtType are not stored.
    fp.setFmExtInfo(kFmExtAudioInfo, au); // not in the tag set: ignored
    fp.setFmExtInfo(kFmExtPicSize, pic);
    fp.setFmExtInfo(kFmExtPlayBack, pb);
    // A null info pointer is ignored, so the picture tag keeps its earlier bytes.
    fp.setFmExtInfo(kFmExtPicSize, nullptr);
    EXPECT_EQ(fp.m_FmExAudioInfo.byFarmat, 0);
    // The two enabled tags take 4 bytes each, giving 8.
    EXPECT_EQ(fp.calExtLen(), 8);
    fp.setAuxiliarySubtype(9); // only for type 0xf1
    EXPECT_EQ(fp.m_eFmSubType, 0);

    // A clock before 2000 stamps 2000-01-01 01:01:01.
    std::tm t1999{};
    t1999.tm_year = 99;
    t1999.tm_mon = 11;
    t1999.tm_mday = 31;
    // 1999 is out of range, so the word is built from 2000-01-01 01:01:01: year 0, month 1<<22,
    // day 1<<17, hour 1<<12, minute 1<<6 and second 1, which is 0x00421041.
    EXPECT_EQ(frame_date_word(t1999), 0x00421041u);
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 become year 24 and month 5.
    t.tm_year = 124;
    t.tm_mon = 4;
    t.tm_mday = 6;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(frame_date_word(t), (24u << 26) | (5u << 22) | (6u << 17) | (7u << 12) | (8u << 6) | 9u);

    // With check type -1 the counted extension area stays zero-filled.
    Bytes payload = pattern(40, 1);
    uint32_t len = 0;
    fp.packFrame_inData(payload.data(), 40, nullptr, &len);
    Bytes out(len);
    // The frame is 24 + 8 + 40 + 8 = 80 bytes.
    ASSERT_EQ(fp.packFrame_inData(payload.data(), 40, out.data(), &len), 80);
    // Byte 6 carries the channel number, which is 3 here.
    EXPECT_EQ(out[6], 3);
    EXPECT_EQ(out[22], 8);
    EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 32), Bytes(8, 0));

    // With a sum check the tags are written and the parser reads them back.
    fp.setFrameInfo_chnNum(3, 0xfd, kCheckSum);
    fp.packFrame_inData(payload.data(), 40, nullptr, &len);
    out.assign(len, 0);
    // The sum check adds an 8-byte check entry: 80 + 8 = 88.
    ASSERT_EQ(fp.packFrame_inData(payload.data(), 40, out.data(), &len), 88);
    Parser ps;
    ps.input(out);
    std::vector<FrameInfo> fi;
    auto got = ps.drain(&fi);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], payload);
    EXPECT_EQ(fi[0].width, 1920);
    EXPECT_EQ(fi[0].height, 1080);
    EXPECT_EQ(fi[0].frame_rate, 25u);
    EXPECT_EQ(fi[0].codec, 96u);

    FramePack aux;
    aux.setFrameInfo_chnNum(0, 0xf1, kCheckNone);
    // This packer's frame type is 0xf1, so the subtype is accepted.
    aux.setAuxiliarySubtype(9);
    EXPECT_EQ(aux.m_eFmSubType, 9);
}

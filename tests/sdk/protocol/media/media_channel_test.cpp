// Media connections without a network: bytes are handed to the receive entries as the network
// layer would, and the decoders' output is checked through the delegates.
#include "sdk/protocol/media/AVSubChannel.h"
#include "sdk/protocol/media/AVVideoChannel.h"
#include "tools/devsim/Media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// The picture size used to build the loop; the decoded width and height reported to the delegates
// are checked against it.
constexpr int kW = 64, kH = 48;

std::shared_ptr<const devsim::VideoLoop> loop() {
    // A function-local static, so it is built once on first use and shared by every test; tests
    // assert on it, so a null loop fails the test instead of crashing it.
    static auto l = devsim::video_loop(kW, kH, 25, 5, 10, "");
    return l;
}

// The media frames of n pictures (from the loop's first key frame), dated from `date` on, one
// second apart, each followed by an audio frame when audio is set.
Bytes frames(int n, bool audio = false, uint32_t date = 0) {
    Bytes out;
    auto l = loop();
    for (int i = 0; i < n; ++i) {
        // k wraps around the loop's units, so asking for more pictures than the loop holds repeats
        // it from its first unit.
        const size_t k = size_t(i) % l->units.size();
        devsim::FrameSpec f;
        f.type = l->key[k] ? devsim::kFrameVideoI : devsim::kFrameVideoP;
        f.sequence = uint32_t(i);
        // date 0 leaves every frame undated; any other date D gives picture i the date D + i, so
        // three pictures are dated D, D+1 and D+2.
        f.date = date ? date + uint32_t(i) : 0;
        if (l->key[k]) f.tags = devsim::video_tags(kW, kH, 25);
        devsim::append_frame(out, f, l->units[k].data(), l->units[k].size());
        if (audio) {
            devsim::FrameSpec a;
            a.type = devsim::kFrameAudio;
            // An audio frame carries the date of the picture it follows.
            a.date = f.date;
            a.tags = devsim::audio_tags();
            devsim::append_frame(out, a, devsim::tone_block().data(), devsim::tone_block().size());
        }
    }
    return out;
}

// Command packets of the given code carrying the bytes in pieces of at most `piece` bytes.
Bytes packets(uint8_t code, const Bytes& payload, size_t piece = 1000, uint8_t byte15 = 0) {
    Bytes out;
    // Splits the payload into consecutive packets, each with its own header, so 2500 bytes with
    // piece 1000 give packets of 1000, 1000 and 500. An empty payload gives no packet at all, and
    // byte15 goes into header byte 15 of every packet.
    for (size_t at = 0; at < payload.size(); at += piece) {
        const size_t n = std::min(piece, payload.size() - at);
        auto h = devsim::make_header(code);
        h[15] = byte15;
        devsim::append_packet(out, h, payload.data() + at, n);
    }
    return out;
}

// Hands a byte stream to a receive entry in random slices, as TCP would.
void deliver(const Bytes& stream, const std::function<void(const uint8_t*, int)>& in, unsigned seed = 7) {
    // A fixed seed gives the same slicing on every run, so a failure replays; slices run from 1 to
    // 3000 bytes and cut headers and frames at arbitrary points.
    std::mt19937 rng(seed);
    size_t at = 0;
    while (at < stream.size()) {
        const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 3000);
        in(stream.data() + at, int(n));
        at += n;
    }
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // Checks once more after the deadline, so a condition met during the last sleep still counts.
    return pred();
}

// Counters are written and read under mu, because the tests poll them while decoder callbacks may
// be running.
struct LiveSink : AVVideoChannelDelegate {
    std::mutex mu;
    // lastSpeed starts at -1, so a reported bandwidth of 0 can be told apart from no picture at
    // all.
    int pictures = 0, records = 0, audio = 0, lastW = 0, lastH = 0, lastChannel = 0, lastSpeed = -1;
    void didReceivedVideoData(AVVideoChannel*, int videoNum, const uint8_t*, int w, int h, int, int, int bandWidth,
                              uint64_t) override {
        std::lock_guard<std::mutex> l(mu);
        ++pictures;
        lastW = w, lastH = h, lastChannel = videoNum, lastSpeed = bandWidth;
    }
    void didReceivedRecordData(AVVideoChannel*, int, const uint8_t*, int, int, int, int) override {
        std::lock_guard<std::mutex> l(mu);
        ++records;
    }
    void didReceivedAudioData(AVVideoChannel*, int, const uint8_t*, int len, int rate) override {
        std::lock_guard<std::mutex> l(mu);
        // Only 640-byte blocks at 8000 Hz are counted, so audio of any other shape does not
        // satisfy the tests' audio waits.
        if (len == 640 && rate == 8000) ++audio;
    }
    // Takes a pointer to member, so one locked reader serves every int field, as in
    // count(&LiveSink::lastW).
    int count(int LiveSink::*field) {
        std::lock_guard<std::mutex> l(mu);
        return this->*field;
    }
};

// percents keeps every reported position so a test can look at the last one; down records each
// download callback as a length and a percent.
struct SubSink : AVSubChannelDelegate {
    std::mutex mu;
    std::vector<double> percents;
    int pictures = 0, zeroRecords = 0, fileRecords = 0, talk = 0, audio = 0;
    std::vector<std::pair<int, double>> down; // length, percent
    int lastW = 0;
    void didReceivedVideoData(AVSubChannel*, const uint8_t*, int w, int, double percent) override {
        std::lock_guard<std::mutex> l(mu);
        ++pictures;
        lastW = w;
        percents.push_back(percent);
    }
    void didReceivedAudioData(AVSubChannel*, const uint8_t*, int, int) override {
        std::lock_guard<std::mutex> l(mu);
        ++audio;
    }
    void didReceivedRecordData(AVSubChannel*, const uint8_t*, int, int, int, int, bool fromZero) override {
        std::lock_guard<std::mutex> l(mu);
        // fromZero sorts record callbacks into zero-channel and file-playback counts.
        ++(fromZero ? zeroRecords : fileRecords);
    }
    void isPauseFileData(AVSubChannel*, bool) override {}
    void didReceivedVideoDownData(AVSubChannel*, const uint8_t* data, int len, int, int, int, double percent) override {
        std::lock_guard<std::mutex> l(mu);
        // A null data pointer is stored as length -1, which is how the end of a download is told
        // apart from data.
        down.emplace_back(data ? len : -1, percent);
    }
    void didReceivedVoiceTalkData(AVSubChannel*, const uint8_t*, int len, int rate) override {
        std::lock_guard<std::mutex> l(mu);
        if (len == 640 && rate == 8000) ++talk;
    }
    // Runs f under the lock and returns its result, so checks that read several fields see one
    // consistent state.
    template <class F> auto with(F f) {
        std::lock_guard<std::mutex> l(mu);
        return f();
    }
};

// A direct-address record on the loopback address that is never connected; the tests feed bytes
// into the receive entries themselves.
DeviceInfo ipRecord() {
    DeviceInfo info;
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort("1");
    return info;
}

} // namespace

TEST(VideoChannel, PacketBeforeDecoderMarksPlayingAndIsDropped) {
    DeviceInfo info = ipRecord();
    AVVideoChannel ch(&info);
    LiveSink sink;
    ch.setDelegate(&sink);
    // Without createDecoder the channel must still flag reception and playing, and hand nothing to
    // the delegate.
    const Bytes stream = packets(0xbc, frames(3));
    deliver(stream, [&](const uint8_t* p, int n) { ch.processVideoData(0, p, n, false, 0, 0); });
    EXPECT_TRUE(ch.isRevFrame());
    EXPECT_TRUE(ch.isPlaying());
    EXPECT_FALSE(ch.hasDecoder());
    // Every byte counts, headers included; a reset starts the count again.
    EXPECT_EQ(ch.get_dataFlow(), stream.size());
    ch.set_dataFlow(0);
    EXPECT_EQ(ch.get_dataFlow(), 0u);
    ch.setIsRevFrame(false);
    EXPECT_FALSE(ch.isRevFrame());
    EXPECT_EQ(sink.count(&LiveSink::pictures), 0);
}

TEST(VideoChannel, DecodesPacketsCutAnywhere) {
    ASSERT_TRUE(loop());
    DeviceInfo info = ipRecord();
    AVVideoChannel ch(&info);
    LiveSink sink;
    ch.setDelegate(&sink);
    // Sets the channel number the delegate receives as videoNum; the test expects 3 back.
    ch.registerSingleToDeice_videoNum(3);
    ch.createDecoder();
    ASSERT_TRUE(ch.hasDecoder());
    // 700-byte pieces make frames span several packets, and the random slicing then cuts the
    // packets too, so reassembly is exercised on both levels.
    deliver(packets(0xbc, frames(8, true), 700),
            [&](const uint8_t* p, int n) { ch.processVideoData(0, p, n, false, 0, 0); });
    // Waits for 6 of the 8 pictures fed rather than all 8.
    ASSERT_TRUE(waitUntil([&] { return sink.count(&LiveSink::pictures) >= 6; }));
    EXPECT_EQ(sink.count(&LiveSink::lastW), kW);
    EXPECT_EQ(sink.count(&LiveSink::lastH), kH);
    EXPECT_EQ(sink.count(&LiveSink::lastChannel), 3);
    // In packet mode the bandwidth argument passed in is 0, and the callback is expected to report
    // that same 0.
    EXPECT_EQ(sink.count(&LiveSink::lastSpeed), 0);
    EXPECT_GE(sink.count(&LiveSink::records), 6);
    EXPECT_TRUE(waitUntil([&] { return sink.count(&LiveSink::audio) >= 6; }));
    ch.deleteDecoder();
    // Deleting the decoder is expected to clear the playing flag as well.
    EXPECT_FALSE(ch.isPlaying());
    EXPECT_FALSE(ch.hasDecoder());
}

TEST(VideoChannel, FrameModeTakesBandwidthAndDropsShortBlocks) {
    ASSERT_TRUE(loop());
    DeviceInfo info = ipRecord();
    AVVideoChannel ch(&info);
    LiveSink sink;
    ch.setDelegate(&sink);
    ch.createDecoder();
    // Only the first byte is set; the rest is zero.
    const uint8_t junk[20] = {0xbc};
    // The fourth argument true selects frame mode, in which a block is a bare frame with no packet
    // header.
    ch.processVideoData(5, junk, sizeof junk, true, 0, 0x0500);
    EXPECT_FALSE(ch.isRevFrame()); // shorter than a frame header: dropped
    const Bytes one = frames(1);
    // The last argument carries the speed in its second byte: 0x060f gives netSpeed 6, so the low
    // byte 0x0f takes no part in it.
    ch.processVideoData(5, one.data(), int(one.size()), true, 0, 0x0600 | 0x0f);
    EXPECT_TRUE(ch.isRevFrame());
    EXPECT_EQ(ch.netSpeed(), 6);
    ASSERT_TRUE(waitUntil([&] { return sink.count(&LiveSink::pictures) >= 1; }));
    EXPECT_EQ(sink.count(&LiveSink::lastSpeed), 6);
}

TEST(VideoChannel, OversizePacketEmptiesRingAndTheStreamGoesOn) {
    ASSERT_TRUE(loop());
    DeviceInfo info = ipRecord();
    AVVideoChannel ch(&info);
    LiveSink sink;
    ch.setDelegate(&sink);
    ch.createDecoder();
    auto h = devsim::make_header(0xbc);
    // The header alone, with no payload, claims 2,000,000 bytes; the channel is expected to drop
    // it and still decode the packets that follow.
    kry::put_le32(h.data() + 4, 2000000); // longer than any packet buffer
    ch.processVideoData(0, h.data(), int(h.size()), false, 0, 0);
    const Bytes good = packets(0xbc, frames(4));
    ch.processVideoData(0, good.data(), int(good.size()), false, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return sink.count(&LiveSink::pictures) >= 2; }));
}

TEST(VideoChannel, ConfirmationOnlyFromItsOwnConnection) {
    DeviceInfo info = ipRecord();
    AVVideoChannel ch(&info);
    // Not connected: a 0xf1 from anywhere confirms nothing; registration answers the send failure.
    Bytes bare;
    // An empty 0xf1 packet; the connection number 101 passed with it stands apart from the 0 used
    // elsewhere.
    devsim::append_packet(bare, devsim::make_header(0xf1), nullptr, 0);
    ch.processVideoData(101, bare.data(), int(bare.size()), false, 0, 0);
    EXPECT_FALSE(ch.isRegistered());
    const uint8_t uid[4] = {1, 2, 3, 4};
    // Registering on an unconnected channel must return a negative value, yet the requested
    // channel number 2 is still kept, as videoNum() shows.
    EXPECT_LT(ch.registerToDevice_uid(uid, 4, 2, false), 0);
    EXPECT_EQ(ch.videoNum(), 2);
}

TEST(VideoChannel, RecreatedDecoderReplacesTheOld) {
    ASSERT_TRUE(loop());
    DeviceInfo info = ipRecord();
    auto ch = std::make_unique<AVVideoChannel>(&info);
    LiveSink sink;
    ch->setDelegate(&sink);
    ch->createDecoder();
    // The second createDecoder must leave one working decoder, since the pictures that follow
    // still arrive.
    ch->createDecoder();
    deliver(packets(0xbc, frames(6)), [&](const uint8_t* p, int n) { ch->processVideoData(0, p, n, false, 0, 0); });
    ASSERT_TRUE(waitUntil([&] { return sink.count(&LiveSink::pictures) >= 3; }));
    // Destroying the connection while pictures flow: no callback reaches it or the sink afterwards.
    ch.reset();
    const int seen = sink.count(&LiveSink::pictures);
    // A 200 ms window in which any late callback would raise the count.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.count(&LiveSink::pictures), seen);
}

// The callback slot between the decoders and the connection: invalidate() from another thread
// returns only after a picture callback under way has returned; from inside that callback it
// returns at once. Either way no callback comes afterwards.
TEST(VideoChannel, InvalidateWaitsForACallbackUnderWayButNotForItself) {
    ASSERT_TRUE(loop());
    // With fromInside set, it calls invalidate() from within the first picture callback; otherwise
    // it parks in that callback until release. calls counts every call, and the later ones return
    // at once, so calls == 1 at the end shows nothing got through afterwards.
    struct Blocking : AVVideoChannelDelegate {
        std::mutex mu;
        std::condition_variable cv;
        AVVideoChannel* ch = nullptr;
        bool fromInside = false, inside = false, release = false, returned = false;
        int calls = 0;
        void didReceivedVideoData(AVVideoChannel*, int, const uint8_t*, int, int, int, int, int, uint64_t) override {
            std::unique_lock<std::mutex> l(mu);
            if (++calls > 1) return;
            if (fromInside) {
                // Drops mu before invalidate(), so invalidate() runs without the sink's lock held.
                l.unlock();
                ch->invalidate(); // must not wait for this very callback
                l.lock();
            } else {
                inside = true;
                cv.notify_all();
                cv.wait(l, [&] { return release; });
            }
            returned = true;
            cv.notify_all();
        }
        void didReceivedRecordData(AVVideoChannel*, int, const uint8_t*, int, int, int, int) override {}
        void didReceivedAudioData(AVVideoChannel*, int, const uint8_t*, int, int) override {}
    };
    for (bool fromInside : {false, true}) {
        SCOPED_TRACE(fromInside ? "from inside the callback" : "from another thread");
        DeviceInfo info = ipRecord();
        AVVideoChannel ch(&info);
        Blocking sink;
        sink.ch = &ch;
        sink.fromInside = fromInside;
        ch.setDelegate(&sink);
        ch.createDecoder();
        deliver(packets(0xbc, frames(6)), [&](const uint8_t* p, int n) { ch.processVideoData(0, p, n, false, 0, 0); });
        if (fromInside) {
            std::unique_lock<std::mutex> l(sink.mu);
            // The callback setting returned proves that its own invalidate() call came back
            // without waiting for it.
            ASSERT_TRUE(sink.cv.wait_for(l, 5s, [&] { return sink.returned; })); // no wait for itself
        } else {
            {
                std::unique_lock<std::mutex> l(sink.mu);
                // Waits until the callback is parked, so the invalidate() below overlaps a
                // callback under way.
                ASSERT_TRUE(sink.cv.wait_for(l, 5s, [&] { return sink.inside; }));
            }
            std::atomic<bool> invalidated{false};
            bool returnedFirst = false;
            std::thread t([&] {
                ch.invalidate();
                std::lock_guard<std::mutex> l(sink.mu);
                // Read under mu right after invalidate() returns, so it shows whether the callback
                // had finished by then.
                returnedFirst = sink.returned;
                invalidated = true;
            });
            std::this_thread::sleep_for(50ms); // gives the invalidate a chance to come first
            // The callback is still parked, so invalidate() must not have returned yet.
            EXPECT_FALSE(invalidated.load());
            {
                std::lock_guard<std::mutex> l(sink.mu);
                sink.release = true;
            }
            sink.cv.notify_all();
            t.join();
            EXPECT_TRUE(returnedFirst);
        }
        // Nothing gets through afterwards, even with a new stream fed to the connection.
        deliver(packets(0xbc, frames(6)), [&](const uint8_t* p, int n) { ch.processVideoData(0, p, n, false, 0, 0); });
        std::lock_guard<std::mutex> l(sink.mu);
        EXPECT_EQ(sink.calls, 1);
    }
}

TEST(SubChannel, FilePacketsGoToPlaybackOrDownload) {
    ASSERT_TRUE(loop());
    DeviceInfo info = ipRecord();
    AVSubChannel ch(&info);
    SubSink sink;
    ch.setDelegate(&sink);

    // A file of 2024-05-06 08:00:00 to 08:00:10; frames dated from its start.
    DirInfo file;
    // The file's start and end go into bytes 4 and 8 of DirInfo, and the same record is given to
    // both the playback and the download getters.
    DateTime::make(2024, 5, 6, 8, 0, 0).write(file.bytes.data() + 4);
    DateTime::make(2024, 5, 6, 8, 0, 10).write(file.bytes.data() + 8);
    // Frames are dated 1 to 6 seconds after the start of a 10-second file, so their positions
    // should fall between the bounds checked below.
    const uint32_t date = DateTime::make(2024, 5, 6, 8, 0, 1).value;
    ch.getVideoFileStartEndDate(&file);
    ch.getVideoDownStartEndDate(&file);

    ch.createFileDecoder();
    // With only a file decoder present, 0xbb packets must go to playback and leave the download
    // flag clear.
    deliver(packets(0xbb, frames(6, false, date)), [&](const uint8_t* p, int n) { ch.processSubData(0, p, n, false, 0, 0); });
    EXPECT_TRUE(ch.isRevFileFrame());
    EXPECT_FALSE(ch.isRevDownFrame());
    ASSERT_TRUE(waitUntil([&] { return sink.with([&] { return sink.pictures >= 4; }); }));
    sink.with([&] {
        EXPECT_EQ(sink.lastW, kW);
        EXPECT_GT(sink.percents.back(), 0.05);
        EXPECT_LT(sink.percents.back(), 0.8);
        EXPECT_GE(sink.fileRecords, 4);
        EXPECT_EQ(sink.zeroRecords, 0);
        return 0;
    });
    ch.deleteFileDecoder();
    EXPECT_FALSE(ch.hasFileDecoder());

    ch.createDownDecoder();
    EXPECT_TRUE(ch.isFileDown());
    // 4000-byte pieces hold several frames each, unlike the 1000-byte default.
    deliver(packets(0xbb, frames(5, false, date), 4000),
            [&](const uint8_t* p, int n) { ch.processSubData(0, p, n, false, 0, 0); });
    EXPECT_TRUE(ch.isRevDownFrame());
    ASSERT_TRUE(waitUntil([&] { return sink.with([&] { return sink.down.size() >= 5; }); }));
    // The end of the download: an empty 0xbb; the decoder then reports the end marker.
    Bytes end;
    auto h = devsim::make_header(0xbb);
    h[15] = 0x12;
    devsim::append_packet(end, h, nullptr, 0);
    ch.processSubData(0, end.data(), int(end.size()), false, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return sink.with([&] { return !sink.down.empty() && sink.down.back().first == -1; }); }));
    sink.with([&] {
        EXPECT_GT(sink.down.front().first, 0);
        // The end marker is expected to report a position of exactly 1.0.
        EXPECT_DOUBLE_EQ(sink.down.back().second, 1.0);
        return 0;
    });
    ch.deleteDownDecoder();
    EXPECT_FALSE(ch.isFileDown());
}

TEST(SubChannel, DownloadEndByteEndsWithoutFeeding) {
    DeviceInfo info = ipRecord();
    AVSubChannel ch(&info);
    SubSink sink;
    ch.setDelegate(&sink);
    ch.createDownDecoder();
    // A packet with a payload but byte 15 = 0x12 is the end as well; its payload is not fed.
    const Bytes withEnd = packets(0xbb, frames(2), 100000, 0x12);
    ch.processSubData(0, withEnd.data(), int(withEnd.size()), false, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return sink.with([&] { return !sink.down.empty(); }); }));
    sink.with([&] {
        // Each download callback must be the end marker; none may carry frame data.
        for (auto& d : sink.down) EXPECT_EQ(d.first, -1);
        return 0;
    });
}

TEST(SubChannel, FrameModeBlocksByFirstByte) {
    ASSERT_TRUE(loop());
    DeviceInfo info = ipRecord();
    AVSubChannel ch(&info);
    SubSink sink;
    ch.setDelegate(&sink);
    ch.createDecoder();
    ch.createAudioDecoder();
    // 0xbc blocks are dropped.
    Bytes live = packets(0xbc, frames(1));
    ch.processSubData(1, live.data(), int(live.size()), true, 0, 0);
    EXPECT_FALSE(ch.isRevZeroFrame());
    // 0x1d: talk audio from byte 32 on.
    Bytes tone;
    devsim::FrameSpec a;
    a.type = devsim::kFrameAudio;
    a.tags = devsim::audio_tags();
    for (int i = 0; i < 3; ++i) devsim::append_frame(tone, a, devsim::tone_block().data(), devsim::tone_block().size());
    Bytes talk = packets(0x1d, tone, 100000);
    // The whole packet, header included, is passed as one frame-mode block.
    ch.processSubData(1, talk.data(), int(talk.size()), true, 0, 0);
    EXPECT_TRUE(ch.isRevVoiceTalk());
    ASSERT_TRUE(waitUntil([&] { return sink.with([&] { return sink.talk >= 3; }); }));
    // Anything else is the zero channel, the whole block.
    const Bytes mosaic = frames(4);
    // Bare frames with no packet header.
    ch.processSubData(1, mosaic.data(), int(mosaic.size()), true, 0, 0);
    EXPECT_TRUE(ch.isRevZeroFrame());
    ASSERT_TRUE(waitUntil([&] { return sink.with([&] { return sink.pictures >= 2 && sink.zeroRecords >= 2; }); }));
    sink.with([&] {
        // Zero-channel pictures are expected to report a position of 0.
        EXPECT_DOUBLE_EQ(sink.percents.back(), 0.0);
        return 0;
    });
    // A short block is dropped.
    const uint8_t shortBlock[10] = {0x1d};
    // Clears the flag first, so a short 0x1d block that got through would show by setting it
    // again.
    ch.setIsRevVoiceTalk(false);
    ch.processSubData(1, shortBlock, sizeof shortBlock, true, 0, 0);
    EXPECT_FALSE(ch.isRevVoiceTalk());
}

TEST(SubChannel, ZeroChannelPacketsAndWaits) {
    DeviceInfo info = ipRecord();
    AVSubChannel ch(&info);
    // Nothing has been sent yet, so the 50 ms wait must time out and return false.
    EXPECT_FALSE(ch.wait_isRevZeroFrame(50ms));
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        const Bytes p = packets(0xbc, frames(1));
        ch.processSubData(0, p.data(), int(p.size()), false, 0, 0);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ch.wait_isRevZeroFrame(5000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms); // woken by the packet, not the limit
    t.join();
    // Receiving zero-channel packets and waiting for them must not create a decoder.
    EXPECT_FALSE(ch.hasDecoder());
}

// A mosaic page turn asks for the zero channel again: the decoder that exists is kept, with its
// pictures and its place in the stream, so the frames that follow decode at once instead of
// waiting for the next key frame.
TEST(SubChannel, ZeroDecoderIsMadeOnlyWhenNoneExists) {
    ASSERT_TRUE(loop());
    DeviceInfo info = ipRecord();
    AVSubChannel ch(&info);
    SubSink sink;
    ch.setDelegate(&sink);
    // Returns true when it creates the decoder, and false later while one exists.
    EXPECT_TRUE(ch.createDecoderIfNone());
    const Bytes key = packets(0xbc, frames(1));
    ch.processSubData(0, key.data(), int(key.size()), false, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return sink.with([&] { return sink.pictures >= 1; }); }));

    EXPECT_FALSE(ch.createDecoderIfNone());
    EXPECT_TRUE(ch.hasDecoder());
    // The pictures after the key frame, without it.
    Bytes later;
    auto l = loop();
    for (size_t k = 1; k < 5; ++k) {
        // Makes sure units 1 to 4 really are not key frames, so the test truly decodes without a
        // new key frame.
        ASSERT_FALSE(l->key[k]);
        devsim::FrameSpec f;
        f.type = devsim::kFrameVideoP;
        f.sequence = uint32_t(k);
        devsim::append_frame(later, f, l->units[k].data(), l->units[k].size());
    }
    const Bytes more = packets(0xbc, later);
    ch.processSubData(0, more.data(), int(more.size()), false, 0, 0);
    // Five pictures in all: the key frame plus the four that follow it.
    EXPECT_TRUE(waitUntil([&] { return sink.with([&] { return sink.pictures >= 5; }); }));
    ch.deleteDecoder();
}

// The simulated recorder driven by a scripted raw-socket client on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "raw_client.h"
#include "support/PeerProcess.h"
#include "tools/devsim/Device.h"
#include "tools/devsim/Media.h"
#include "tools/devsim/Stamp.h"

using namespace std::chrono_literals;
using rawclient::Client;
using rawclient::Pkt;

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

devsim::Settings small_settings() {
    devsim::Settings s;
    s.users = {{"admin", "123456"}, {"guest", ""}, {"locked", "x", true}, {"busy", "x", false, true}};
    s.main_width = 320;
    s.main_height = 240;
    s.sub_width = 160;
    s.sub_height = 128;
    return s;
}

// Probe then plain login; answers the login answer.
std::optional<Pkt> login_plain(Client& c, const std::string& user, const std::string& password) {
    if (!c.send(rawclient::probe())) return std::nullopt;
    auto first = c.read_code(0xb0, 3s);
    if (!first) return std::nullopt;
    c.send(rawclient::plain_login(user, password));
    return c.read_code(0xb0, 3s);
}

using Enough = std::function<bool(const std::vector<uint8_t>& stream, int packets)>;

// Reads media packets of one code for the given time, or until enough says the stream so far is
// enough, and answers their payloads joined.
std::vector<uint8_t> collect(Client& c, uint8_t code, std::chrono::milliseconds how_long, int* packets = nullptr,
                             const Enough& enough = nullptr) {
    std::vector<uint8_t> stream;
    const auto end = std::chrono::steady_clock::now() + how_long;
    int n = 0;
    while (std::chrono::steady_clock::now() < end && !(enough && enough(stream, n))) {
        auto p = c.read(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()) + 1ms);
        if (!p) break;
        if (p->code() != code) continue;
        ++n;
        stream.insert(stream.end(), p->payload.begin(), p->payload.end());
    }
    if (packets) *packets = n;
    return stream;
}

// The whole frames of a stream that may end inside a frame and begin with a held-back tail.
std::vector<rawclient::Frame> whole_frames(std::vector<uint8_t> stream) {
    size_t skip = 0;
    while (skip + 4 <= stream.size() && memcmp(&stream[skip], "QXAV", 4) != 0) ++skip;
    stream.erase(stream.begin(), stream.begin() + ptrdiff_t(skip));
    std::vector<rawclient::Frame> frames;
    size_t leftover = 0;
    rawclient::parse_frames(stream, frames, &leftover);
    return frames;
}

struct Logged {
    std::unique_ptr<devsim::Device> dev;
    Client control;
    uint32_t login_id = 0;
};

void start_and_login(Logged& l, devsim::Settings s) {
    l.dev = std::make_unique<devsim::Device>(std::move(s));
    ASSERT_TRUE(l.dev->start()) << l.dev->error();
    ASSERT_TRUE(l.control.connect(l.dev->port()));
    auto ans = login_plain(l.control, "admin", "123456");
    ASSERT_TRUE(ans);
    ASSERT_EQ(ans->h[8], 0);
    l.login_id = le32(ans->h.data() + 16);
    ASSERT_NE(l.login_id, 0u);
}

} // namespace

TEST(DevsimLogin, PlainLoginAnswersTheSettingsBytes) {
    auto s = small_settings();
    s.channels = 8;
    s.device_type = 249;
    s.confirms_registrations = true;
    devsim::Device dev(s);
    ASSERT_TRUE(dev.start()) << dev.error();
    Client c;
    ASSERT_TRUE(c.connect(dev.port()));
    auto ans = login_plain(c, "admin", "123456");
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->h[8], 0);
    EXPECT_EQ(ans->h[9], 8);          // confirms registrations
    EXPECT_EQ(ans->h[3] & 0xf0, 0);   // not a single-connection device
    EXPECT_EQ(ans->h[10], 8);
    EXPECT_EQ(ans->h[12], 249);
    const uint32_t id = le32(ans->h.data() + 16);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(dev.sessions(), 1u);

    // Heartbeat.
    c.send(rawclient::header(0xa1));
    EXPECT_TRUE(c.read_code(0xb1, 2s));

    // A live registration with the login id is confirmed; one with a wrong id is dropped.
    Client live;
    ASSERT_TRUE(live.connect(dev.port()));
    live.send(rawclient::registration(id, false, 3));
    auto conf = live.read_code(0xf1, 2s);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->h[13], 3);
    Client bad;
    ASSERT_TRUE(bad.connect(dev.port()));
    bad.send(rawclient::registration(id + 1, false, 1));
    EXPECT_TRUE(bad.closed_by_peer(2s));
    EXPECT_EQ(dev.protocol_errors(), 1u);
    EXPECT_EQ(dev.count(0xd2), 2u);
    EXPECT_EQ(dev.count(0xf1), 2u);
}

TEST(DevsimLogin, SingleConnectionFlag) {
    auto s = small_settings();
    s.single_connection = true;
    devsim::Device dev(s);
    ASSERT_TRUE(dev.start());
    Client c;
    ASSERT_TRUE(c.connect(dev.port()));
    auto ans = login_plain(c, "admin", "123456");
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->h[3] >> 4, 6);
    EXPECT_EQ(ans->h[9], 0);
    // Its live stream travels on the control connection.
    c.send(rawclient::live48(1, true, false));
    int packets = 0;
    auto stream = collect(c, 0xbc, 10s, &packets, [](auto&, int n) { return n > 0; });
    EXPECT_GT(packets, 0);
}

TEST(DevsimLogin, ChallengeLoginChecksTheDigest) {
    auto s = small_settings();
    s.challenge_login = true;
    devsim::Device dev(s);
    ASSERT_TRUE(dev.start());
    for (bool right : {true, false}) {
        Client c;
        ASSERT_TRUE(c.connect(dev.port()));
        c.send(rawclient::probe());
        auto ch = c.read_code(0xb0, 2s);
        ASSERT_TRUE(ch);
        EXPECT_EQ(ch->h[8], 1);
        EXPECT_EQ(ch->h[9], 127);
        const std::string text(ch->payload.begin(), std::find(ch->payload.begin(), ch->payload.end(), 0));
        const size_t a = text.find("random="), b = text.find("&&authorityType");
        ASSERT_NE(a, std::string::npos) << text;
        ASSERT_NE(b, std::string::npos) << text;
        const std::string random = text.substr(a + 7, b - a - 7);
        EXPECT_FALSE(random.empty());
        c.send(rawclient::digest_login("admin", right ? "123456" : "654321", random));
        auto ans = c.read_code(0xb0, 2s);
        ASSERT_TRUE(ans);
        if (right) {
            EXPECT_EQ(ans->h[8], 0);
            EXPECT_NE(le32(ans->h.data() + 16), 0u);
        } else {
            EXPECT_EQ(ans->h[8], 1);
            EXPECT_EQ(ans->h[9], 0);
        }
    }
    // The plain login is refused by a device that asks for the challenge.
    Client c;
    ASSERT_TRUE(c.connect(dev.port()));
    auto ans = login_plain(c, "admin", "123456");
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->h[8], 1);
}

TEST(DevsimLogin, RefusalsAsTheSettingsSay) {
    struct Case {
        const char* user;
        const char* password;
        std::optional<devsim::LoginAnswer> forced;
        int result, reason;
        bool text;
    } cases[] = {
        {"admin", "nope", {}, 1, 0, false},
        {"nobody", "x", {}, 1, 1, false},
        {"busy", "x", {}, 1, 3, false},
        {"locked", "x", {}, 1, 4, false},
        {"guest", "", {}, 0, 0, false},
        {"admin", "123456", devsim::LoginAnswer::AlreadyLoggedIn3, 3, 0, false},
        {"admin", "123456", devsim::LoginAnswer::ChallengeAgain, 1, 127, true},
        {"admin", "123456", devsim::LoginAnswer::UnknownReason, 1, 2, false},
    };
    devsim::Device dev(small_settings());
    ASSERT_TRUE(dev.start());
    for (auto& k : cases) {
        SCOPED_TRACE(std::string(k.user) + "/" + k.password);
        dev.set_force_login(k.forced);
        Client c;
        ASSERT_TRUE(c.connect(dev.port()));
        auto ans = login_plain(c, k.user, k.password);
        ASSERT_TRUE(ans);
        EXPECT_EQ(ans->h[8], k.result);
        EXPECT_EQ(ans->h[9], k.reason);
        EXPECT_EQ(!ans->payload.empty(), k.text);
    }
    // One login per user: a second connection of the same user is refused with reason 3.
    {
        auto s = small_settings();
        s.one_login_per_user = true;
        devsim::Device one(s);
        ASSERT_TRUE(one.start());
        Client a, b;
        ASSERT_TRUE(a.connect(one.port()));
        ASSERT_TRUE(b.connect(one.port()));
        auto first = login_plain(a, "admin", "123456");
        auto second = login_plain(b, "admin", "123456");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->h[8], 0);
        EXPECT_EQ(second->h[8], 1);
        EXPECT_EQ(second->h[9], 3);
    }
    // A challenge without text answers the probe itself.
    dev.set_force_login(devsim::LoginAnswer::ChallengeWithoutText);
    Client c;
    ASSERT_TRUE(c.connect(dev.port()));
    c.send(rawclient::probe());
    auto ans = c.read_code(0xb0, 2s);
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->h[9], 127);
    EXPECT_TRUE(ans->payload.empty());
}

TEST(DevsimLive, StreamDecodesToThePicturesOfTheRequestedSize) {
    Logged l;
    start_and_login(l, small_settings());
    Client live;
    ASSERT_TRUE(live.connect(l.dev->port()));
    live.send(rawclient::registration(l.login_id, false, 2));
    ASSERT_TRUE(l.dev->wait_for_command(0xf1, 1, 2s));

    for (bool sub : {false, true}) {
        SCOPED_TRACE(sub ? "sub" : "main");
        l.control.send(rawclient::live48(2, true, sub));
        int packets = 0;
        // Until 16 pictures have come (some 600 ms at 25 per second; a loaded machine may take longer).
        auto stream = collect(live, 0xbc, 10s, &packets, [](const std::vector<uint8_t>& st, int) {
            std::vector<rawclient::Frame> got;
            size_t rest = 0;
            if (!rawclient::parse_frames(st, got, &rest)) return false;
            return std::count_if(got.begin(), got.end(), [](auto& f) { return f.type == 0xfd || f.type == 0xfc; }) >= 16;
        });
        std::vector<rawclient::Frame> frames;
        size_t leftover = 0;
        // A restart leaves the tail of the previous stream in front; start at the first key frame.
        ASSERT_TRUE(rawclient::parse_frames(stream, frames, &leftover));
        int video = 0, audio = 0;
        for (auto& f : frames) {
            EXPECT_TRUE(f.checksum_ok);
            if (f.type == 0xfd || f.type == 0xfc) {
                ++video;
                EXPECT_EQ(f.width, sub ? 160 : 320);
                EXPECT_EQ(f.fps, 25);
            } else if (f.type == 0xf0) {
                ++audio;
                EXPECT_EQ(f.payload.size(), 320u);
                EXPECT_EQ(f.audio_format, 14);
                EXPECT_EQ(f.audio_rate, 2);
            }
        }
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().type, 0xfd);
        EXPECT_GE(video, 15);
        EXPECT_NEAR(audio, video, 1); // the window may end between a picture and its sound
        EXPECT_GT(packets, 1);
        auto pictures = rawclient::decode_h264(frames);
        ASSERT_GE(pictures.size(), 15u);
        for (auto& [w, h] : pictures) {
            EXPECT_EQ(w, sub ? 160 : 320);
            EXPECT_EQ(h, sub ? 128 : 240);
        }
        EXPECT_EQ(l.dev->live_streams().at(2), sub ? 1 : 0);
        l.control.send(rawclient::live48(2, false, sub));
        collect(live, 0xbc, 200ms); // drain what was on its way
    }
    EXPECT_TRUE(l.dev->live_streams().empty());
}

// With first_frame_at_once, a live start sends its key frame without waiting for the frame clock,
// also when the channel's connection registers only after the start (a client need not wait for
// the registration's answer). The clock here ticks once a minute, so only the start can send it.
TEST(DevsimLive, FirstFrameAtOnceAlsoWhenTheConnectionRegistersAfterTheStart) {
    for (bool registerFirst : {true, false}) {
        SCOPED_TRACE(registerFirst ? "registered before the start" : "registered after the start");
        devsim::Settings s = small_settings();
        s.first_frame_at_once = true;
        s.tick_ms = 60000;
        Logged l;
        start_and_login(l, s);
        Client live;
        ASSERT_TRUE(live.connect(l.dev->port()));
        if (registerFirst) {
            live.send(rawclient::registration(l.login_id, false, 1));
            ASSERT_TRUE(l.dev->wait_for_command(0xf1, 1, 5s));
        }
        l.control.send(rawclient::live48(1, true, false));
        ASSERT_TRUE(l.dev->wait_for_command(0x11, 1, 5s));
        if (!registerFirst) live.send(rawclient::registration(l.login_id, false, 1));
        auto stream = collect(live, 0xbc, 10s, nullptr, [](const std::vector<uint8_t>& st, int) {
            return !whole_frames(st).empty();
        });
        auto frames = whole_frames(stream);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().type, 0xfd); // the key frame
    }
}

// The access units of a raw stream (tools/devsim raw_stream) read for a while, cut at the access
// unit delimiters, and when each one's delimiter came (the stamps' clock).
struct RawUnits {
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint32_t> arrived;
};

RawUnits read_raw(uint16_t port, size_t enough, std::chrono::milliseconds limit) {
    RawUnits out;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return out;
    }
    static const uint8_t kDelimiter[] = {0, 0, 0, 1, 9, 0x10};
    std::vector<uint8_t> buf;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.units.size() < enough && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        uint8_t chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        const uint32_t now = devsim::stamp_now();
        buf.insert(buf.end(), chunk, chunk + n);
        for (;;) {
            auto it = std::search(buf.begin(), buf.end(), std::begin(kDelimiter), std::end(kDelimiter));
            if (it == buf.end()) break;
            out.units.emplace_back(buf.begin(), it);
            out.arrived.push_back(now);
            buf.erase(buf.begin(), it + sizeof kDelimiter);
        }
    }
    ::close(fd);
    return out;
}

bool has_nal(const std::vector<uint8_t>& unit, int type) {
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1f) == type) return true;
    return false;
}

// With stamp_pictures, a live stream's pictures show when they were made: 40 ms apart (a loaded
// machine's pump may stretch a tick), the last one no older than the reading.
TEST(DevsimStamped, LivePicturesShowWhenTheyWereMade) {
    auto s = small_settings();
    s.stamp_pictures = true;
    Logged l;
    start_and_login(l, s);
    Client live;
    ASSERT_TRUE(live.connect(l.dev->port()));
    live.send(rawclient::registration(l.login_id, false, 1));
    ASSERT_TRUE(l.dev->wait_for_command(0xf1, 1, 2s));
    l.control.send(rawclient::live48(1, true, false));
    auto stream = collect(live, 0xbc, 10s, nullptr, [](const std::vector<uint8_t>& st, int) {
        return whole_frames(st).size() >= 24; // twelve pictures and their sound
    });
    const uint32_t now = devsim::stamp_now();
    std::vector<std::vector<uint8_t>> units;
    for (const auto& f : whole_frames(stream))
        if (f.type == 0xfd || f.type == 0xfc) units.push_back(f.payload);
    ASSERT_GE(units.size(), 10u);
    EXPECT_TRUE(has_nal(units.front(), 7)) << "the stream starts with a key frame";
    const auto stamps = rawclient::decode_h264_stamps(units);
    ASSERT_EQ(stamps.size(), units.size());
    for (size_t i = 0; i < stamps.size(); ++i) ASSERT_TRUE(stamps[i]) << "picture " << i;
    uint32_t spans = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        const uint32_t d = devsim::stamp_elapsed(*stamps[i - 1], *stamps[i]);
        // Never back (a step back reads as nearly 2^24 ms); the same millisecond for pictures a
        // late tick made one after the other, which the mean below still holds to 40 ms.
        EXPECT_LE(d, 500u) << "picture " << i;
        spans += d;
    }
    EXPECT_NEAR(double(spans) / double(stamps.size() - 1), 40.0, 15.0);
    EXPECT_LE(devsim::stamp_elapsed(*stamps.back(), now), 2000u);
}

// The raw stream: raw H.264 of stamped pictures, each access unit followed by a delimiter, from a
// key frame on; each arrives as it is made. On a link that bunches four frames, the first of each
// bunch waits for the other three: a good share of the pictures arrive 100 ms or more after they
// were made, where on a plain link hardly any does.
TEST(DevsimStamped, RawStreamPlainAndBunched) {
    for (const int bunch : {0, 4}) {
        SCOPED_TRACE(bunch ? "bunched by four" : "plain");
        auto s = small_settings();
        s.stamp_pictures = true;
        s.raw_stream = true;
        s.bunch_frames = bunch;
        devsim::Device dev(s);
        ASSERT_TRUE(dev.start()) << dev.error();
        ASSERT_NE(dev.raw_port(), 0);
        const RawUnits raw = read_raw(dev.raw_port(), 41, 15s);
        ASSERT_GE(raw.units.size(), 41u);
        EXPECT_TRUE(has_nal(raw.units.front(), 7)) << "the stream starts with a key frame";
        const auto stamps = rawclient::decode_h264_stamps(raw.units);
        ASSERT_EQ(stamps.size(), raw.units.size());
        int old = 0;
        for (size_t i = 1; i < stamps.size(); ++i) { // after the first, which goes at once
            ASSERT_TRUE(stamps[i]) << "picture " << i;
            if (devsim::stamp_elapsed(*stamps[i], raw.arrived[i]) >= 100) ++old;
        }
        if (bunch) EXPECT_GE(old, 8) << "of 40";
        else EXPECT_LE(old, 4) << "of 40";
    }
}

TEST(DevsimLive, WideFormAndZeroChannel) {
    auto s = small_settings();
    s.channels = 32;
    s.wide_size_tag = true;
    Logged l;
    start_and_login(l, s);
    Client live, aux;
    ASSERT_TRUE(live.connect(l.dev->port()));
    ASSERT_TRUE(aux.connect(l.dev->port()));
    live.send(rawclient::registration(l.login_id, false, 20));
    aux.send(rawclient::registration(l.login_id, true, 0));
    ASSERT_TRUE(l.dev->wait_for_command(0xf1, 2, 2s));

    // 64-byte form: channel 20 is byte 11 = 4, its stream byte is payload byte 19.
    auto wide = [&](uint8_t mark) {
        auto h = rawclient::header(0x11, 32);
        memset(&h[8], 0x06, 16);
        h[11] = mark;
        std::vector<uint8_t> b(h.begin(), h.end());
        b.resize(64, 0);
        b[32 + 19] = 1;
        return b;
    };
    l.control.send(wide(4));
    auto first = live.read_code(0xbc, 3s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->h[8], 20);
    EXPECT_EQ(l.dev->live_streams(), (std::map<int, int>{{20, 1}}));
    auto stream = first->payload;
    auto more = collect(live, 0xbc, 300ms);
    stream.insert(stream.end(), more.begin(), more.end());
    std::vector<rawclient::Frame> frames;
    ASSERT_TRUE(rawclient::parse_frames(stream, frames));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].width, 160); // from the 16-bit size tag
    EXPECT_EQ(frames[0].height, 128);
    EXPECT_EQ(frames[0].fps, 25);
    l.control.send(wide(0));
    ASSERT_TRUE(l.dev->wait_for_command(0x11, 2, 2s));
    for (int i = 0; i < 40 && !l.dev->live_streams().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(l.dev->live_streams().empty());

    // Zero channel: 32-byte request with the mosaic parameters; frames on the auxiliary connection.
    auto zero = rawclient::header(0x11);
    zero[24] = 1;
    zero[25] = 4;
    l.control.send(zero);
    auto z = aux.read_code(0xbc, 3s);
    ASSERT_TRUE(z);
    EXPECT_EQ(l.dev->zero_channel_params(), std::make_pair(1, 4));
    zero[24] = 0xFF;
    l.control.send(zero);
    ASSERT_TRUE(l.dev->wait_for_command(0x11, 4, 2s));
    for (int i = 0; i < 40 && l.dev->zero_channel_on(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(l.dev->zero_channel_on());
}

TEST(DevsimRecords, SearchPagesPlaybackAndDownload) {
    auto s = small_settings();
    s.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, 2, 20, 60, 30);
    s.download_max_frames = 40;
    s.playback_speed = 4;
    Logged l;
    start_and_login(l, s);

    auto search = [&](int ch, devsim::CivilTime from, std::optional<devsim::CivilTime> to) {
        auto h = rawclient::header(0xa5, to ? 7 : 0);
        h[8] = uint8_t(ch);
        h[9] = uint8_t(from.year), h[10] = uint8_t(from.year >> 8);
        h[11] = uint8_t(from.month), h[12] = uint8_t(from.day), h[13] = uint8_t(from.hour);
        h[14] = uint8_t(from.minute), h[15] = uint8_t(from.second);
        std::vector<uint8_t> payload;
        if (to) {
            h[16] = 6;
            payload = {uint8_t(to->year), uint8_t(to->year >> 8), uint8_t(to->month), uint8_t(to->day),
                       uint8_t(to->hour), uint8_t(to->minute), uint8_t(to->second)};
        }
        l.control.send(h, payload);
        auto ans = l.control.read_code(0xb6, 2s);
        EXPECT_TRUE(ans);
        return ans ? ans->payload : std::vector<uint8_t>{};
    };
    auto page1 = search(2, {2024, 5, 6, 0, 0, 0}, std::nullopt);
    ASSERT_EQ(page1.size(), 16u * 24);
    // The next page starts where the 16th file ends.
    const devsim::CivilTime end16 = devsim::unpack_date(le32(&page1[15 * 24 + 8]));
    EXPECT_EQ(end16, (devsim::CivilTime{2024, 5, 6, 8, 23, 30}));
    auto page2 = search(2, end16, std::nullopt);
    EXPECT_EQ(page2.size(), 4u * 24);
    EXPECT_EQ(devsim::unpack_date(le32(&page2[4])), (devsim::CivilTime{2024, 5, 6, 8, 24, 0}));
    // The download form lists the files that overlap its window.
    auto window = search(1, {2024, 5, 6, 8, 1, 0}, devsim::CivilTime{2024, 5, 6, 8, 4, 0});
    EXPECT_EQ(window.size(), 2u * 24);
    EXPECT_TRUE(search(3, {2024, 5, 6, 0, 0, 0}, std::nullopt).empty());

    Client aux;
    ASSERT_TRUE(aux.connect(l.dev->port()));
    aux.send(rawclient::registration(l.login_id, true, 0));
    ASSERT_TRUE(l.dev->wait_for_command(0xf1, 1, 2s));

    // Play the first file of channel 2, built from its DirInfo as the phone does.
    const uint8_t* d = page1.data();
    auto file_request = [&](uint8_t code) {
        auto h = rawclient::header(code);
        const devsim::CivilTime st = devsim::unpack_date(le32(d + 4));
        h[8] = 2;
        h[9] = uint8_t(st.year), h[10] = uint8_t(st.year >> 8);
        h[11] = uint8_t(st.month), h[12] = uint8_t(st.day), h[13] = uint8_t(st.hour);
        h[14] = uint8_t(st.minute), h[15] = uint8_t(st.second);
        h[16] = d[20];
        memcpy(&h[17], d + 16, 4);
        h[22] = d[21];
        h[27] = 1;
        memcpy(&h[28], d + 8, 4);
        return h;
    };
    l.control.send(file_request(0xc2));
    auto stream = collect(aux, 0xbb, 10s, nullptr, [](const std::vector<uint8_t>& st, int) {
        auto f = whole_frames(st);
        return f.size() >= 20 && f.back().date > f.front().date;
    });
    std::vector<rawclient::Frame> frames = whole_frames(stream);
    ASSERT_GE(frames.size(), 20u);
    EXPECT_EQ(frames.front().type, 0xfd);
    const uint32_t start = le32(d + 4), end = le32(d + 8);
    for (auto& f : frames) {
        EXPECT_GE(f.date, start);
        EXPECT_LE(f.date, end);
    }
    EXPECT_GT(frames.back().date, frames.front().date); // the dates run on at four times speed
    EXPECT_FALSE(rawclient::decode_h264(frames).empty());
    EXPECT_TRUE(l.dev->playing_file());

    // Seek to 40 s (file-length units at 64,000 per second): the frames jump there and start
    // with a key frame.
    auto secs = [](uint32_t date) { return devsim::to_seconds(devsim::unpack_date(date)); };
    auto seek = rawclient::header(0xca);
    seek[8] = 2;
    memset(&seek[9], 0xff, 4);
    const uint32_t target = 40 * 64000;
    memcpy(&seek[16], &target, 4);
    l.control.send(seek);
    ASSERT_TRUE(l.dev->wait_for_command(0xca, 1, 2s));
    auto after = collect(aux, 0xbb, 10s, nullptr, [&](const std::vector<uint8_t>& st, int) {
        auto f = whole_frames(st);
        // A few frames past the new position.
        return std::count_if(f.begin(), f.end(), [&](auto& x) { return secs(x.date) >= secs(start) + 40; }) >= 3;
    });
    std::vector<rawclient::Frame> sought = whole_frames(after);
    // Frames from before the seek may still be on their way; the first one from after it is the
    // key frame at the new position.
    auto jumped = std::find_if(sought.begin(), sought.end(),
                               [&](auto& f) { return secs(f.date) >= secs(start) + 40; });
    ASSERT_NE(jumped, sought.end());
    EXPECT_EQ(jumped->type, 0xfd);
    EXPECT_LE(secs(jumped->date), secs(start) + 41);
    EXPECT_LE(secs(sought.back().date), secs(end));

    // Pause stops the flow; stop ends the playback.
    auto pause = rawclient::header(0xcc);
    pause[8] = 2;
    l.control.send(pause);
    ASSERT_TRUE(l.dev->wait_for_command(0xcc, 1, 2s));
    collect(aux, 0xbb, 150ms);
    EXPECT_TRUE(collect(aux, 0xbb, 300ms).size() < 9000u); // at most a held-back tail
    auto stop = rawclient::header(0xc9);
    stop[8] = 2;
    l.control.send(stop);
    ASSERT_TRUE(l.dev->wait_for_command(0xc9, 1, 2s));
    collect(aux, 0xbb, 100ms);
    EXPECT_FALSE(l.dev->playing_file());

    // Download: the whole span in at most 40 frames, then the end marker.
    l.control.send(file_request(0xcb));
    std::vector<uint8_t> down;
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
        auto p = aux.read_code(0xbb, 2s);
        ASSERT_TRUE(p);
        if (p->payload.empty()) {
            EXPECT_EQ(p->h[15], 0x12);
            ended = true;
        }
        down.insert(down.end(), p->payload.begin(), p->payload.end());
    }
    ASSERT_TRUE(ended);
    std::vector<rawclient::Frame> dframes;
    ASSERT_TRUE(rawclient::parse_frames(down, dframes));
    ASSERT_EQ(dframes.size(), 40u);
    EXPECT_EQ(dframes.front().date, start);
    EXPECT_GE(secs(dframes.back().date), secs(end) - 3);
    EXPECT_FALSE(l.dev->downloading());
}

namespace {

// A file request (0xc2 play, 0xcb download) for the file and span a 24-byte entry names, built as
// the phone builds it.
rawclient::Header fileRequest(uint8_t code, int channel, const uint8_t* d) {
    auto h = rawclient::header(code);
    const devsim::CivilTime st = devsim::unpack_date(le32(d + 4));
    h[8] = uint8_t(channel);
    h[9] = uint8_t(st.year), h[10] = uint8_t(st.year >> 8);
    h[11] = uint8_t(st.month), h[12] = uint8_t(st.day), h[13] = uint8_t(st.hour);
    h[14] = uint8_t(st.minute), h[15] = uint8_t(st.second);
    h[16] = d[20];
    memcpy(&h[17], d + 16, 4);
    h[22] = d[21];
    h[27] = 1;
    memcpy(&h[28], d + 8, 4);
    return h;
}

std::vector<uint8_t> entryFor(const std::vector<uint8_t>& listed, devsim::CivilTime start, devsim::CivilTime end) {
    std::vector<uint8_t> e(listed.begin(), listed.begin() + 24);
    kry::put_le32(&e[4], devsim::pack_date(start));
    kry::put_le32(&e[8], devsim::pack_date(end));
    return e;
}

} // namespace

// The download form of the search lists the pieces of its window (the files cut to it), and a
// file request sends the span it names: a clip is its window, not the whole file; a file's part on
// one day plays from that day's start; a span outside the file is refused.
TEST(DevsimRecords, TheDownloadFormListsPiecesAndARequestSendsTheSpanItNames) {
    auto s = small_settings();
    s.fps = 10;
    s.recordings = {{1, {2024, 5, 6, 8, 0, 0}, {2024, 5, 6, 8, 10, 0}}, {1, {2024, 5, 6, 8, 20, 0}, {2024, 5, 6, 8, 30, 0}}};
    Logged l;
    start_and_login(l, s);
    auto h = rawclient::header(0xa5, 7);
    h[8] = 1;
    h[9] = uint8_t(2024 & 0xff), h[10] = uint8_t(2024 >> 8), h[11] = 5, h[12] = 6, h[13] = 8, h[14] = 4, h[15] = 50;
    h[16] = 6;
    l.control.send(h, {uint8_t(2024 & 0xff), uint8_t(2024 >> 8), 5, 6, 8, 5, 10});
    auto ans = l.control.read_code(0xb6, 2s);
    ASSERT_TRUE(ans);
    ASSERT_EQ(ans->payload.size(), 24u);
    const uint8_t* piece = ans->payload.data();
    EXPECT_EQ(devsim::unpack_date(le32(piece + 4)), (devsim::CivilTime{2024, 5, 6, 8, 4, 50}));
    EXPECT_EQ(devsim::unpack_date(le32(piece + 8)), (devsim::CivilTime{2024, 5, 6, 8, 5, 10}));
    EXPECT_EQ(le32(piece + 12), 20u * 64000);

    Client aux;
    ASSERT_TRUE(aux.connect(l.dev->port()));
    aux.send(rawclient::registration(l.login_id, true, 0));
    ASSERT_TRUE(l.dev->wait_for_command(0xf1, 1, 2s));

    // The download of the piece: its 20 seconds, then the end marker.
    l.control.send(fileRequest(0xcb, 1, piece));
    std::vector<uint8_t> down;
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        auto p = aux.read_code(0xbb, 2s);
        ASSERT_TRUE(p);
        if (p->payload.empty()) ended = true;
        down.insert(down.end(), p->payload.begin(), p->payload.end());
    }
    ASSERT_TRUE(ended);
    std::vector<rawclient::Frame> frames;
    ASSERT_TRUE(rawclient::parse_frames(down, frames));
    ASSERT_EQ(frames.size(), 20u * 10);
    EXPECT_EQ(devsim::unpack_date(frames.front().date), (devsim::CivilTime{2024, 5, 6, 8, 4, 50}));
    EXPECT_EQ(devsim::unpack_date(frames.back().date), (devsim::CivilTime{2024, 5, 6, 8, 5, 9}));

    // The part of the first file from 08:05:00 plays from there (ahead of real time: more than
    // ten seconds of it within two seconds).
    const auto part = entryFor(ans->payload, {2024, 5, 6, 8, 5, 0}, {2024, 5, 6, 8, 10, 0});
    l.control.send(fileRequest(0xc2, 1, part.data()));
    auto secs = [](uint32_t date) { return devsim::to_seconds(devsim::unpack_date(date)); };
    const int64_t from = devsim::to_seconds({2024, 5, 6, 8, 5, 0});
    auto stream = collect(aux, 0xbb, 2s, nullptr, [&](const std::vector<uint8_t>& st, int) {
        auto f = whole_frames(st);
        return !f.empty() && secs(f.back().date) >= from + 10;
    });
    auto played = whole_frames(stream);
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(secs(played.front().date), from);
    EXPECT_GE(secs(played.back().date), from + 10);
    auto stop = rawclient::header(0xc9);
    stop[8] = 1;
    l.control.send(stop);
    ASSERT_TRUE(l.dev->wait_for_command(0xc9, 1, 2s));

    // A span that runs past its file's end names no recording.
    const size_t errors = l.dev->protocol_errors();
    const auto outside = entryFor(ans->payload, {2024, 5, 6, 8, 9, 0}, {2024, 5, 6, 8, 11, 0});
    l.control.send(fileRequest(0xc2, 1, outside.data()));
    ASSERT_TRUE(l.dev->wait_for_command(0xc2, 2, 2s));
    EXPECT_EQ(l.dev->protocol_errors(), errors + 1);
    collect(aux, 0xbb, 200ms);
    EXPECT_FALSE(l.dev->playing_file());
}

TEST(DevsimTalk, AcceptsRecordsFramesAndSendsDeviceAudio) {
    Logged l;
    start_and_login(l, small_settings());
    Client aux;
    ASSERT_TRUE(aux.connect(l.dev->port()));
    aux.send(rawclient::registration(l.login_id, true, 0));
    ASSERT_TRUE(l.dev->wait_for_command(0xf1, 1, 2s));

    auto start = rawclient::header(0x1d);
    start[8] = 2;
    start[13] = 2;
    l.control.send(start);
    auto ans = l.control.read_code(0xc0, 2s);
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->h[8], 1);
    EXPECT_TRUE(l.dev->talk_open());

    auto on = rawclient::header(0xc0);
    on[12] = 1;
    l.control.send(on);
    auto audio = collect(aux, 0x1d, 400ms);
    std::vector<rawclient::Frame> frames;
    ASSERT_TRUE(rawclient::parse_frames(audio, frames));
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, 0xf0);
    EXPECT_EQ(frames[0].payload.size(), 320u);

    // Two talk frames: one sound, one with a damaged payload.
    std::vector<uint8_t> frame;
    devsim::FrameSpec spec;
    spec.type = devsim::kFrameAudio;
    spec.tags = devsim::audio_tags();
    spec.crc_tag = true;
    devsim::append_frame(frame, spec, devsim::tone_block().data(), 320);
    ASSERT_EQ(frame.size(), 364u);
    auto talk = rawclient::header(0x1d);
    talk[8] = 2;
    l.control.send(talk, frame);
    frame[100] ^= 1;
    l.control.send(talk, frame);
    ASSERT_TRUE(l.dev->wait_for_command(0x1d, 3, 2s));
    auto got = l.dev->talk_frames();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].well_formed && got[0].crc_ok && got[0].during_talk);
    EXPECT_TRUE(got[1].well_formed);
    EXPECT_FALSE(got[1].crc_ok);

    // A refusing device answers 0.
    auto s = small_settings();
    s.refuse_talk = true;
    Logged r;
    start_and_login(r, s);
    r.control.send(start);
    auto no = r.control.read_code(0xc0, 2s);
    ASSERT_TRUE(no);
    EXPECT_EQ(no->h[8], 0);
}

TEST(DevsimControl, AlarmsConfigurationAndClock) {
    auto s = small_settings();
    s.channels = 2;
    s.alarms_only_subscribed = true;
    Logged l;
    start_and_login(l, s);

    auto sub = rawclient::header(0x68);
    sub[8] = 2;
    sub[12] = 4;
    l.control.send(sub);
    ASSERT_TRUE(l.dev->wait_for_command(0x68, 1, 2s));
    EXPECT_EQ(l.dev->alarm_subscriptions(), std::set<int>{4});
    EXPECT_EQ(l.dev->push_alarm(3, 0x1), 0); // alarms_only_subscribed
    EXPECT_EQ(l.dev->push_alarm(4, 0x5), 1);
    auto alarm = l.control.read_code(0x69, 2s);
    ASSERT_TRUE(alarm);
    EXPECT_EQ(alarm->h[8], 1);
    EXPECT_EQ(alarm->h[12], 4);
    ASSERT_GE(alarm->payload.size(), 4u);
    EXPECT_EQ(le32(alarm->payload.data()), 5u);

    // Version text and system attributes.
    auto attr = rawclient::header(0xa4);
    attr[8] = 8;
    l.control.send(attr);
    auto v = l.control.read_code(0xb4, 2s);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::string(v->payload.begin(), v->payload.end()), s.version_text);
    attr[8] = 1;
    l.control.send(attr);
    auto sa = l.control.read_code(0xb4, 2s);
    ASSERT_TRUE(sa);
    ASSERT_EQ(sa->payload.size(), 32u);
    EXPECT_EQ(sa->payload[12] | sa->payload[13] << 8, 2015);

    // Record sets sized by the channel count; a write is acknowledged and kept.
    auto q = rawclient::header(0xa3);
    memcpy(&q[8], "config", 6);
    q[16] = 124;
    q[24] = 4;
    l.control.send(q);
    auto motion = l.control.read_code(0xb3, 2s);
    ASSERT_TRUE(motion);
    ASSERT_EQ(motion->payload.size(), 2u * 384);
    EXPECT_EQ(le32(&motion->payload[368]), 1u);
    EXPECT_EQ(le32(&motion->payload[384 + 368]), 0u);
    q[16] = 127;
    q[24] = 0;
    l.control.send(q);
    auto cap = l.control.read_code(0xb3, 2s);
    ASSERT_TRUE(cap);
    ASSERT_EQ(cap->payload.size(), 360u);
    auto w = cap->payload;
    w[12] = 0x01;
    auto wh = q;
    wh[0] = 0xc1;
    l.control.send(wh, w);
    ASSERT_TRUE(l.control.read_code(0xc1, 2s));
    l.control.send(q);
    auto cap2 = l.control.read_code(0xb3, 2s);
    ASSERT_TRUE(cap2);
    EXPECT_EQ(cap2->payload, w);

    // JSON exchanges keep their sequence numbers.
    auto json = [&](uint32_t seq, const std::string& text) {
        auto h = rawclient::header(0xf5);
        for (int i = 0; i < 4; ++i) h[8 + i] = uint8_t(seq >> (8 * i));
        l.control.send(h, rawclient::bytes_of(text));
        auto a = l.control.read_code(0xf5, 2s);
        EXPECT_TRUE(a);
        if (a) {
            EXPECT_EQ(le32(a->h.data() + 8), seq);
        }
        return a ? std::string(a->payload.begin(), a->payload.end()) : std::string("?");
    };
    auto ability = nlohmann::json::parse(json(1, R"({"Request":{"Name":"DEVICE_ENABLE","OperateType":"GetConfig"}})"));
    EXPECT_EQ(ability["dwEnMask"][0], 2048);
    EXPECT_EQ(ability["dwEnMask"][3], 32);
    EXPECT_EQ(json(2, R"({"Request":{"Name":"PUSH_CFG","OperateType":"SetConfig"},"nEnable":1})"), "");
    EXPECT_TRUE(l.dev->push_enabled());
    auto push = nlohmann::json::parse(json(3, R"({"Request":{"Name":"PUSH_CFG","OperateType":"GetConfig"}})"));
    EXPECT_EQ(push["nEnable"], 1);
    EXPECT_EQ(json(4, R"({"Request":{"Name":"CLOUD_STORAGE_ALARM","OperateType":"SetConfig"},"nChannel":2,)"
                      R"("detect":[{"bMDCloud":1,"bVLCloud":0,"bVMCloud":0,"bLACloud":1},{"bMDCloud":0}]})"),
              "");
    auto cloud = nlohmann::json::parse(json(5, R"({"Request":{"Name":"CLOUD_STORAGE_ALARM","OperateType":"GetConfig"}})"));
    EXPECT_EQ(cloud["nChannel"], 2);
    EXPECT_EQ(cloud["detect"][0]["bLACloud"], 1);
    EXPECT_EQ(cloud["detect"][1]["bMDCloud"], 0);
    // Text that is not a known request gets an error answer with its sequence number.
    auto bad = nlohmann::json::parse(json(6, "{\"Request\":{\"Name\":\"\xff\"}"), nullptr, false);
    EXPECT_EQ(bad["Response"]["Result"], -1);
    EXPECT_EQ(l.dev->protocol_errors(), 1u);

    // Clock.
    auto date = rawclient::header(0x24);
    date[8] = 1;
    const uint8_t when[6] = {24, 2, 29, 23, 59, 58};
    memcpy(&date[16], when, 6);
    l.control.send(date);
    ASSERT_TRUE(l.dev->wait_for_command(0x24, 1, 2s));
    ASSERT_TRUE(l.dev->clock_set());
    EXPECT_EQ(*l.dev->clock_set(), (devsim::CivilTime{2024, 2, 29, 23, 59, 58}));
}

TEST(DevsimFaults, SilentDropAndLate) {
    auto s = small_settings();
    s.faults.silent = {0xa1};
    s.faults.late_ms = {{0xa4, 300}};
    s.faults.drop = {0x99};
    Logged l;
    start_and_login(l, s);
    l.control.send(rawclient::header(0xa1));
    EXPECT_FALSE(l.control.read_code(0xb1, 300ms));
    EXPECT_EQ(l.dev->count(0xa1), 1u);
    auto attr = rawclient::header(0xa4);
    attr[8] = 8;
    const auto t0 = std::chrono::steady_clock::now();
    l.control.send(attr);
    ASSERT_TRUE(l.control.read_code(0xb4, 2s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 280ms);
    // Answers split in two writes still arrive whole, after the pause.
    auto f = s.faults;
    f.late_ms.clear();
    f.split_answers_ms = 150;
    l.dev->set_faults(f);
    const auto t1 = std::chrono::steady_clock::now();
    l.control.send(attr);
    auto split = l.control.read_code(0xb4, 2s);
    ASSERT_TRUE(split);
    EXPECT_EQ(std::string(split->payload.begin(), split->payload.end()), s.version_text);
    EXPECT_GE(std::chrono::steady_clock::now() - t1, 130ms);
    l.control.send(rawclient::header(0x99));
    EXPECT_TRUE(l.control.closed_by_peer(2s));
    // The session ends with its control connection.
    for (int i = 0; i < 40 && l.dev->sessions(); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(l.dev->sessions(), 0u);
}

TEST(DevsimFaults, IdleTimeoutGarbageAndOversize) {
    auto s = small_settings();
    s.idle_timeout_ms = 300;
    Logged l;
    start_and_login(l, s);
    EXPECT_EQ(l.dev->send_garbage(devsim::Role::Control, 10), 1);
    EXPECT_EQ(l.dev->send_oversize(devsim::Role::Control, 2000000, 1000), 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(l.control.closed_by_peer(3s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);

    // A request larger than the device accepts closes the connection.
    Client c;
    ASSERT_TRUE(c.connect(l.dev->port()));
    auto big = rawclient::header(0xd2, 2u << 20);
    c.send(std::vector<uint8_t>(big.begin(), big.end()));
    EXPECT_TRUE(c.closed_by_peer(2s));
    EXPECT_EQ(l.dev->protocol_errors(), 1u);
}

TEST(DevsimLan, AnswersTheSearchWithItsPort) {
    devsim::Device dev(small_settings());
    ASSERT_TRUE(dev.start());
    ASSERT_NE(dev.lan_port(), 0);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(dev.lan_port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t req[32] = {0xA3, 0x01};
    req[16] = 0x02;
    ASSERT_EQ(sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 32);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t ans[1024];
    ssize_t n = recv(fd, ans, sizeof ans, 0);
    ASSERT_GE(n, 100);
    EXPECT_EQ(uint16_t(ans[98] | ans[99] << 8), dev.port());
    // Anything else is not answered.
    uint8_t other[32] = {0x11};
    sendto(fd, other, sizeof other, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_EQ(poll(&p, 1, 200), 0);
    close(fd);
}

TEST(DevsimMany, SeveralDevicesInOneProcess) {
    std::vector<std::unique_ptr<devsim::Device>> devs;
    std::set<uint16_t> ports;
    for (int i = 0; i < 3; ++i) {
        devs.push_back(std::make_unique<devsim::Device>(small_settings()));
        ASSERT_TRUE(devs.back()->start());
        ports.insert(devs.back()->port());
    }
    EXPECT_EQ(ports.size(), 3u);
    for (auto& d : devs) {
        Client c;
        ASSERT_TRUE(c.connect(d->port()));
        auto ans = login_plain(c, "admin", "123456");
        ASSERT_TRUE(ans);
        EXPECT_EQ(ans->h[8], 0);
    }
}

TEST(DevsimProgram, PrintsItsPortAndServes) {
    if (testsupport::toolProgram("devsim").empty()) GTEST_SKIP() << "the devsim program is not built";
    testsupport::PeerLauncher peers;
    testsupport::Peer* dev = peers.devsim({"--channels", "2", "--no-lan", "--challenge"});
    ASSERT_TRUE(dev) << peers.error();
    Client c;
    ASSERT_TRUE(c.connect(dev->port));
    c.send(rawclient::probe());
    auto ans = c.read_code(0xb0, 3s);
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->h[9], 127); // asks for the challenge login
    const int status = peers.stop(dev);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::PeerProcess::exitDescription(status);
}

TEST(DevsimProgram, ARecordingGivenByItsStartAndLengthMayRunIntoTheNextDay) {
    if (testsupport::toolProgram("devsim").empty()) GTEST_SKIP() << "the devsim program is not built";
    testsupport::PeerLauncher peers;
    // Two days of half-hourly files, and one from 23:55 to 00:05 that takes the place of the
    // second day's first file (00:00-00:10), which it overlaps.
    testsupport::Peer* dev = peers.devsim({"--channels", "2", "--no-lan", "--recordings", "2024-05-06", "--recordings",
                                           "2024-05-07", "--recording", "2024-05-06 23:55:00+600"});
    ASSERT_TRUE(dev) << peers.error();
    Client c;
    ASSERT_TRUE(c.connect(dev->port));
    ASSERT_TRUE(login_plain(c, "admin", "123456"));
    auto search = [&](int ch, devsim::CivilTime from) {
        auto h = rawclient::header(0xa5);
        h[8] = uint8_t(ch);
        h[9] = uint8_t(from.year), h[10] = uint8_t(from.year >> 8);
        h[11] = uint8_t(from.month), h[12] = uint8_t(from.day), h[13] = uint8_t(from.hour);
        h[14] = uint8_t(from.minute), h[15] = uint8_t(from.second);
        c.send(h);
        auto ans = c.read_code(0xb6, 3s);
        EXPECT_TRUE(ans);
        std::vector<std::pair<devsim::CivilTime, devsim::CivilTime>> files;
        if (ans)
            for (size_t at = 0; at + 24 <= ans->payload.size(); at += 24)
                files.emplace_back(devsim::unpack_date(le32(&ans->payload[at + 4])),
                                   devsim::unpack_date(le32(&ans->payload[at + 8])));
        return files;
    };
    for (int ch : {1, 2}) {
        SCOPED_TRACE(ch);
        const auto evening = search(ch, {2024, 5, 6, 23, 0, 0});
        ASSERT_GE(evening.size(), 4u); // 23:00, 23:30, the one across midnight, then the next day's
        EXPECT_EQ(evening[1].first, (devsim::CivilTime{2024, 5, 6, 23, 30, 0}));
        EXPECT_EQ(evening[2].first, (devsim::CivilTime{2024, 5, 6, 23, 55, 0}));
        EXPECT_EQ(evening[2].second, (devsim::CivilTime{2024, 5, 7, 0, 5, 0}));
        EXPECT_EQ(evening[3].first, (devsim::CivilTime{2024, 5, 7, 0, 30, 0}));
        const auto morning = search(ch, {2024, 5, 7, 0, 0, 0});
        ASSERT_GE(morning.size(), 2u);
        EXPECT_EQ(morning[0].first, (devsim::CivilTime{2024, 5, 6, 23, 55, 0}));
        EXPECT_EQ(morning[1].first, (devsim::CivilTime{2024, 5, 7, 0, 30, 0}));
    }
    const int status = peers.stop(dev);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::PeerProcess::exitDescription(status);
}

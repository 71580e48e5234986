// The multipart reader and the HTTP pieces of the MJPEG camera's client: parts found however the
// bytes are cut, with and without Content-Length, and every length a server sends bounded.
#include "sdk/kinds/mjpeg/HttpMessage.h"
#include "sdk/kinds/mjpeg/Multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mjpeg::MultipartReader;
using Status = MultipartReader::Status;

struct Fed {
    std::vector<std::string> parts;
    std::vector<std::string> types;
    Status status = Status::Ok;
};

// Feeds `body` in pieces of `chunk` bytes (0: all at once).
Fed feed(const std::string& boundary, const std::string& body, size_t chunk, size_t maxPart = mjpeg::kDefaultMaxPart) {
    MultipartReader r(boundary, maxPart);
    Fed f;
    auto on = [&](const MultipartReader::Part& p) {
        f.parts.emplace_back(reinterpret_cast<const char*>(p.data), p.size);
        f.types.push_back(p.contentType);
    };
    const size_t step = chunk ? chunk : std::max<size_t>(body.size(), 1);
    for (size_t i = 0; i < body.size() && f.status == Status::Ok; i += step) {
        const std::string piece = body.substr(i, step);
        f.status = r.feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), on);
    }
    return f;
}

struct StreamCase {
    const char* name;
    std::string boundary;
    std::string body;
    std::vector<std::string> parts;
    Status status;
};

TEST(Multipart, FindsEveryPartHoweverTheBytesAreCut) {
    const std::string pic1 = "\xff\xd8 one \xff\xd9", pic2 = "\xff\xd8 two\r\n--b inside \xff\xd9";
    const StreamCase cases[] = {
        {"content-length, as FFmpeg sends",
         "b",
         "--b\r\nContent-type: image/jpeg\r\nContent-length: " + std::to_string(pic1.size()) + "\r\n\r\n" + pic1 +
             "\r\n--b\r\nContent-type: image/jpeg\r\nContent-length: " + std::to_string(pic2.size()) + "\r\n\r\n" + pic2 + "\r\n",
         {pic1, pic2},
         Status::Ok},
        {"no length: ends at the next boundary line",
         "frame",
         "preamble\r\n--frame\r\nContent-Type: image/jpeg\r\n\r\nAAA\r\n--frame\r\n\r\nBB--frame\r\n--frame--\r\n",
         {"AAA", "BB--frame"},
         Status::Closed},
        {"bare line ends", "b", "--b\nContent-Type: image/jpeg\n\nX\n--b\n\nY\n--b--", {"X", "Y"}, Status::Closed},
        {"boundary given with its dashes", "--myboundary", "--myboundary\r\n\r\nP1\r\n--myboundary\r\n\r\nP2\r\n--myboundary", {"P1", "P2"}, Status::Ok},
        {"padding after a boundary", "b", "--b  \r\n\r\nZ\r\n--b\t\r\n", {"Z"}, Status::Ok},
        {"a boundary line that isn't one", "b", "--bx\r\n\r\nZ", {}, Status::Malformed},
        {"unreadable length", "b", "--b\r\nContent-Length: 12x\r\n\r\n", {}, Status::Malformed},
        {"header line without colon", "b", "--b\r\nnonsense\r\n\r\n", {}, Status::Malformed},
    };
    for (const auto& c : cases)
        for (size_t chunk : {size_t(0), size_t(1), size_t(3), size_t(7)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            const Fed f = feed(c.boundary, c.body, chunk);
            EXPECT_EQ(f.parts, c.parts);
            EXPECT_EQ(f.status, c.status) << MultipartReader::describe(f.status);
        }
}

TEST(Multipart, KeepsThePartsContentType) {
    const Fed f = feed("b", "--b\r\nContent-Type: image/jpeg\r\nContent-Length: 1\r\n\r\nQ\r\n", 0);
    ASSERT_EQ(f.types.size(), 1u);
    EXPECT_EQ(f.types[0], "image/jpeg");
}

TEST(Multipart, BoundsEveryLengthTheServerSends) {
    struct Case {
        const char* name;
        std::string body;
        Status status;
    } const cases[] = {
        {"content-length over the cap, refused before its bytes", "--b\r\nContent-Length: 1001\r\n\r\n", Status::PartTooLarge},
        {"huge content-length", "--b\r\nContent-Length: 999999999999\r\n\r\n", Status::PartTooLarge},
        {"too many digits", "--b\r\nContent-Length: 0000000000001\r\n\r\n", Status::Malformed},
        {"part without length past the cap", "--b\r\n\r\n" + std::string(2000, 'x'), Status::PartTooLarge},
        {"header past its cap", "--b\r\nX-Pad: " + std::string(mjpeg::kMaxPartHead, 'h') + "\r\n\r\n", Status::HeadTooLarge},
        {"header line never ending", "--b\r\nX-Pad: " + std::string(mjpeg::kMaxPartHead + 10, 'h'), Status::HeadTooLarge},
        {"no boundary at all", std::string(2000, 'z'), Status::PartTooLarge},
        {"boundary line never ending", "--b" + std::string(400, ' '), Status::Malformed},
    };
    for (const auto& c : cases)
        for (size_t chunk : {size_t(0), size_t(64)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            EXPECT_EQ(feed("b", c.body, chunk, 1000).status, c.status);
        }
}

TEST(Multipart, StaysInItsErrorOnceFailed) {
    MultipartReader r("b", 10);
    const std::string bad = "--b\r\nContent-Length: 11\r\n\r\n", good = "--b\r\nContent-Length: 1\r\n\r\nx\r\n";
    int parts = 0;
    auto on = [&](const MultipartReader::Part&) { ++parts; };
    EXPECT_EQ(r.feed(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), on), Status::PartTooLarge);
    EXPECT_EQ(r.feed(reinterpret_cast<const uint8_t*>(good.data()), good.size(), on), Status::PartTooLarge);
    EXPECT_EQ(parts, 0);
}

TEST(HttpMessage, ReadsAnAnswersHead) {
    mjpeg::HttpHead h;
    size_t used = 0;
    const std::string text = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a\"\r\n"
                             "www-authenticate:Digest nonce=x \r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\nBODY";
    ASSERT_EQ(mjpeg::parseHead(text, &h, &used), mjpeg::HeadResult::Done);
    EXPECT_EQ(h.status, 401);
    EXPECT_EQ(text.substr(used), "BODY");
    EXPECT_EQ(h.all("www-authenticate"), (std::vector<std::string>{"Basic realm=\"a\"", "Digest nonce=x"}));
    EXPECT_EQ(mjpeg::multipartBoundary(*h.field("content-type")), "ffmpeg");
}

TEST(HttpMessage, BoundsAndRefusesHeads) {
    struct Case {
        const char* name;
        std::string text;
        mjpeg::HeadResult result;
    } const cases[] = {
        {"not yet complete", "HTTP/1.0 200 OK\r\nServer: x\r\n", mjpeg::HeadResult::NeedMore},
        {"bare line ends", "HTTP/1.0 200 OK\nA: b\n\n", mjpeg::HeadResult::Done},
        {"not HTTP", "RTSP/1.0 200 OK\r\n\r\n", mjpeg::HeadResult::Malformed},
        {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", mjpeg::HeadResult::Malformed},
        {"field without colon", "HTTP/1.1 200 OK\r\nnocolon\r\n\r\n", mjpeg::HeadResult::Malformed},
        {"folded line", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", mjpeg::HeadResult::Malformed},
        {"head past its cap", "HTTP/1.1 200 OK\r\nA: " + std::string(mjpeg::kMaxHeadBytes, 'a') + "\r\n\r\n", mjpeg::HeadResult::TooLarge},
        {"never ending head", "HTTP/1.1 200 OK\r\nA: " + std::string(mjpeg::kMaxHeadBytes, 'a'), mjpeg::HeadResult::TooLarge},
        {"too many fields", [] {
             std::string s = "HTTP/1.1 200 OK\r\n";
             for (size_t i = 0; i <= mjpeg::kMaxHeaderFields; ++i) s += "A: b\r\n";
             return s + "\r\n";
         }(), mjpeg::HeadResult::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mjpeg::HttpHead h;
        size_t used = 0;
        EXPECT_EQ(mjpeg::parseHead(c.text, &h, &used), c.result);
    }
}

TEST(HttpMessage, ReadsBoundaries) {
    struct Case {
        const char* type;
        std::optional<std::string> boundary;
    } const cases[] = {
        {"multipart/x-mixed-replace; boundary=ffmpeg", "ffmpeg"},
        {"multipart/x-mixed-replace;boundary=\"a b\"", "a b"},
        {"Multipart/X-Mixed-Replace; charset=x; BOUNDARY=--frame ; x=y", "--frame"},
        {"image/jpeg; boundary=x", std::nullopt},
        {"multipart/x-mixed-replace", std::nullopt},
        {"multipart/x-mixed-replace; boundary=", std::nullopt},
        {"multipart/x-mixed-replace; boundary=\"unterminated", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        if (!c.type) {
            // Longer than a boundary may be.
            EXPECT_FALSE(mjpeg::multipartBoundary("multipart/x-mixed-replace; boundary=" + std::string(80, 'b')));
            continue;
        }
        SCOPED_TRACE(c.type);
        EXPECT_EQ(mjpeg::multipartBoundary(c.type), c.boundary);
    }
}

TEST(HttpMessage, ReadsAddressesAndRedirects) {
    auto u = mjpeg::parseHttpUrl("  http://us%40r:p%3Aw@192.168.1.5:8080/video.cgi?res=1  ");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "192.168.1.5");
    EXPECT_EQ(u->port, 8080);
    EXPECT_EQ(u->target, "/video.cgi?res=1");
    EXPECT_EQ(u->user, "us@r");
    EXPECT_EQ(u->password, "p:w");
    EXPECT_EQ(u->shown(), "http://192.168.1.5:8080/video.cgi?res=1");
    auto v6 = mjpeg::parseHttpUrl("http://[::1]/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 80);
    EXPECT_EQ(v6->shown(), "http://[::1]/");
    EXPECT_EQ(mjpeg::parseHttpUrl("HTTP://cam")->target, "/");
    for (const char* bad : {"https://cam/", "rtsp://cam/", "http://", "http://cam:0/", "http://cam:65536/", "http://ca m/",
                            "http://cam:/", "http://[::1/", "http://u:%zz@cam/", "http://cam/\x01"})
        EXPECT_FALSE(mjpeg::parseHttpUrl(bad)) << bad;
    EXPECT_FALSE(mjpeg::parseHttpUrl("http://cam/" + std::string(mjpeg::kMaxUrlLength, 'a')));

    const auto base = *mjpeg::parseHttpUrl("http://u:p@cam:81/a");
    auto rel = mjpeg::resolveLocation(base, "/b");
    ASSERT_TRUE(rel);
    EXPECT_TRUE(rel->sameOrigin(base));
    EXPECT_EQ(rel->target, "/b");
    EXPECT_FALSE(rel->hasCredentials);
    auto other = mjpeg::resolveLocation(base, "http://elsewhere/c");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->sameOrigin(base));
    EXPECT_FALSE(mjpeg::resolveLocation(base, "ftp://x/"));
}

} // namespace

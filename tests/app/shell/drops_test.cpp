// What a dropped file or text is: an MP4 by its first box (never its name), an RTSP address from
// a text or a small file, anything else neither; what is read of a file is bounded, and a pipe is
// never read (nor does opening it wait for a writer).
#include "app/shell/Drops.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

using app::DroppedItem;
using Kind = DroppedItem::Kind;

std::string write(const testsupport::TempHome& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The first box of an MP4 file: size 24, "ftyp", brand "isom".
const std::string kFtyp = std::string("\0\0\0\x18" "ftypisom\0\0\x02\0" "isomiso2", 24);

const char* kindName(Kind k) { return k == Kind::Movie ? "movie" : k == Kind::StreamAddress ? "address" : "neither"; }

} // namespace

TEST(Drops, FilesAreKnownByWhatTheyHold) {
    testsupport::TempHome dir("kry-drops");
    struct Case {
        const char* what;
        std::string path;
        Kind kind;
        std::string address;
    };
    const Case cases[] = {
        {"an MP4", write(dir, "clip.mp4", kFtyp + std::string(5000, 'x')), Kind::Movie, ""},
        {"an MP4 named otherwise", write(dir, "clip.dat", kFtyp), Kind::Movie, ""},
        {"text named .mp4", write(dir, "fake.mp4", "hello"), Kind::Neither, ""},
        {"a box of absurd size", write(dir, "huge-box.mp4", std::string("\xff\xff\xff\xff" "ftypisom", 12)), Kind::Neither, ""},
        {"an address", write(dir, "cam.txt", "rtsp://viewer:secret@192.0.2.7:8554/live\n"), Kind::StreamAddress,
         "rtsp://viewer:secret@192.0.2.7:8554/live"},
        {"an address with a byte-order mark and CRLF", write(dir, "bom.txt", "\xEF\xBB\xBF  RTSP://192.0.2.7/a\r\n"),
         Kind::StreamAddress, "RTSP://192.0.2.7/a"},
        {"a playlist", write(dir, "list.m3u", "#EXTM3U\n#EXTINF:-1,Gate\nrtsps://gate.example/stream\n"),
         Kind::StreamAddress, "rtsps://gate.example/stream"},
        {"another scheme", write(dir, "web.txt", "http://192.0.2.7/video.mjpg"), Kind::Neither, ""},
        {"an address and more on its line", write(dir, "two.txt", "rtsp://192.0.2.7/a rtsp://192.0.2.8/b"), Kind::Neither, ""},
        {"an address without a host", write(dir, "nohost.txt", "rtsp://"), Kind::Neither, ""},
        {"an address past the bound", write(dir, "long.txt", "rtsp://192.0.2.7/a\n" + std::string(app::kMaxAddressFile, '#')),
         Kind::Neither, ""},
        {"an empty file", write(dir, "empty.txt", ""), Kind::Neither, ""},
        {"a folder", dir.path(), Kind::Neither, ""},
        {"a missing file", dir / "missing.mp4", Kind::Neither, ""},
    };
    for (const auto& c : cases) {
        const DroppedItem item = app::classifyFile(c.path);
        EXPECT_EQ(kindName(item.kind), std::string(kindName(c.kind))) << c.what;
        EXPECT_EQ(item.address, c.address) << c.what;
        EXPECT_EQ(item.path, c.path) << c.what;
    }
    EXPECT_TRUE(app::classifyFile(dir / "missing.mp4").unreadable);
}

TEST(Drops, APipeIsNeitherAndNothingWaitsForIt) {
    testsupport::TempHome dir("kry-drops");
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    const DroppedItem item = app::classifyFile(fifo);
    EXPECT_EQ(item.kind, Kind::Neither);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(Drops, TextsAreAddressesOrNeither) {
    struct Case {
        std::string text;
        std::string address;
    };
    const Case cases[] = {
        {"rtsp://192.0.2.7:554/cam", "rtsp://192.0.2.7:554/cam"},
        {"  rtsp://u:p@cam.example/x \n", "rtsp://u:p@cam.example/x"},
        {"\n\nrtsps://cam.example/x\nmore text", "rtsps://cam.example/x"},
        {"hello", ""},
        {"see rtsp://192.0.2.7/a", ""},
        {"rtsp://192.0.2.7/a\x01", ""},
        {"rtsp://192.0.2.7/" + std::string(app::kMaxDroppedText, 'a'), ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const DroppedItem item = app::classifyText(c.text);
        EXPECT_EQ(item.address, c.address) << c.text.substr(0, 60);
        EXPECT_EQ(item.kind, c.address.empty() ? Kind::Neither : Kind::StreamAddress) << c.text.substr(0, 60);
        EXPECT_TRUE(item.path.empty());
    }
}

TEST(Drops, TheFirstUsableItemOfADropIsOpened) {
    testsupport::TempHome dir("kry-drops");
    const std::string note = write(dir, "note.txt", "hello");
    const std::string movie = write(dir, "clip.mp4", kFtyp);
    const std::string cam = write(dir, "cam.txt", "rtsp://192.0.2.7/a");

    ui::Window::Drop drop;
    drop.files = {note, movie, cam};
    EXPECT_EQ(app::classifyDrop(drop).path, movie);
    drop.files = {note, cam, movie};
    EXPECT_EQ(app::classifyDrop(drop).address, "rtsp://192.0.2.7/a");
    // Nothing usable: the first item is what the notice names.
    drop.files = {note, dir / "missing"};
    EXPECT_EQ(app::classifyDrop(drop).kind, Kind::Neither);
    EXPECT_EQ(app::classifyDrop(drop).path, note);
    drop.files = {note};
    drop.text = "rtsp://192.0.2.9/b";
    EXPECT_EQ(app::classifyDrop(drop).address, "rtsp://192.0.2.9/b");
    // Only the first files of a large drop are looked at.
    drop.files.assign(app::kMaxItems, note);
    drop.files.push_back(movie);
    drop.text.clear();
    EXPECT_EQ(app::classifyDrop(drop).kind, Kind::Neither);
}

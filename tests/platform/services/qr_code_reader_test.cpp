/*
 * Checks QRCodeReader against real codes. QR pictures come from the external qrencode program; an
 * Interleaved 2 of 5 picture is drawn here and proven readable by a plain zbar scan, and the
 * reader must decode the former and ignore the latter. Also covered are the error texts for a
 * blank or missing picture, and the no-camera path of scan and scanAsync, which reads the chosen
 * file and answers on the main thread.
 */
#include "ServicesTestSupport.h"

#include "platform/media/ImageCodec.h"
#include "platform/services/QRCodeReader.h"

#include <gtest/gtest.h>
#include <zbar.h>

#include <sys/wait.h>
#include <unistd.h>

using svc::QRCodeReader;

namespace {

// Makes a PNG of `text` with the qrencode program (no shell in between).
bool qrencode(const std::string& text, const std::string& png) {
    // The child execs qrencode directly with text as one argv entry; "--" stops option parsing, so
    // text beginning with a dash stays data. If exec fails the child exits 127, so only a normal
    // exit with status 0 counts as success.
    pid_t pid = fork();
    if (pid == 0) {
        execlp("qrencode", "qrencode", "-o", png.c_str(), "-s", "4", "-m", "4", "--", text.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An Interleaved 2 of 5 bar code of an even number of digits, black on white.
rt::Image interleaved2of5(const std::string& digits) {
    // Each digit has five elements, two wide and three narrow. Digits are taken in pairs: the
    // first digit's pattern sets the widths of five bars, the second's the five spaces between
    // them. A trailing odd digit is skipped by the loop.
    static const char* widths[] = {"nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw", "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};
    std::string elements = "nnnn"; // start: bar, space, bar, space
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        for (int k = 0; k < 5; ++k) {
            elements += widths[digits[i] - '0'][k];     // bar
            elements += widths[digits[i + 1] - '0'][k]; // space
        }
    elements += "wnn"; // stop: wide bar, space, bar
    // For "1234567890": 5 pairs of 10 elements (4 wide, 6 narrow, 54 px) give 270 px, start 12,
    // stop 15, quiet zones 80, so 377 px wide.
    const int narrow = 3, wide = 9, quiet = 40, height = 80;
    int width = 2 * quiet;
    for (char e : elements)
        width += e == 'w' ? wide : narrow;
    std::vector<uint8_t> px(size_t(width) * height * 3, 255);
    int x = quiet;
    for (size_t i = 0; i < elements.size(); ++i) {
        int w = elements[i] == 'w' ? wide : narrow;
        // Elements alternate bar and space from index 0; the start pattern has four elements, so
        // every pair and the stop pattern also begin on a bar.
        if (i % 2 == 0)
            for (int y = 0; y < height; ++y)
                for (int k = 0; k < w; ++k)
                    std::fill_n(&px[(size_t(y) * width + x + k) * 3], 3, 0);
        x += w;
    }
    return rt::Image::fromRGB24(px.data(), width, height);
}

// What zbar itself reads with every symbology on (the oracle for the I25 picture).
std::string zbarWithDefaults(const rt::Image& rgb) {
    // The picture is pure black and white, so the red channel alone serves as the grey value for
    // the Y800 (8-bit grey) image.
    std::vector<uint8_t> grey(size_t(rgb.width()) * rgb.height());
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = rgb.data()[i * 3];
    zbar::zbar_image_scanner_t* s = zbar::zbar_image_scanner_create();
    zbar::zbar_image_t* img = zbar::zbar_image_create();
    zbar::zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(img, unsigned(rgb.width()), unsigned(rgb.height()));
    // A null cleanup handler leaves the buffer owned by grey, which outlives the zbar image
    // destroyed below.
    zbar::zbar_image_set_data(img, grey.data(), grey.size(), nullptr);
    std::string text;
    // Only the first decoded symbol's text is returned; an empty string means zbar found nothing.
    if (zbar::zbar_scan_image(s, img) > 0)
        text = zbar::zbar_symbol_get_data(zbar::zbar_image_first_symbol(img));
    zbar::zbar_image_destroy(img);
    zbar::zbar_image_scanner_destroy(s);
    return text;
}

bool hasCamera() { return !svc::V4L2Camera::devices().empty(); }

} // namespace

TEST(QRCodeReader, ReadsBackCodesMadeByQrencode) {
    TempDir tmp;
    // The texts include an empty password, a missing password, non-device text, and a
    // 300-character prefix that forces a larger QR symbol.
    const std::string texts[] = {
        ";;uuid:A1B2C3D4;;pwd:admin123;;chn:4",
        ";;uuid:ZX81QW7E;;pwd:;;chn:16",
        ";;uuid:A1B2C3D4;;chn:1",
        "plain text, not a device code",
        std::string(300, 'k') + ";;uuid:LONGLONG;;pwd:p;;chn:8",
    };
    int i = 0;
    for (const auto& text : texts) {
        const std::string png = tmp / ("code" + std::to_string(i++) + ".png");
        ASSERT_TRUE(qrencode(text, png)) << "qrencode (scripts/packages.txt) is needed for this test";
        auto r = QRCodeReader::decodeFile(png);
        ASSERT_TRUE(r.ok) << r.error << " for " << text;
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.source, png);
    }
}

TEST(QRCodeReader, Interleaved2of5IsSwitchedOff) {
    rt::Image bars = interleaved2of5("1234567890");
    // The reference scan must read the picture first, so nullopt from the reader means the
    // symbology is disabled, not that the drawing is bad.
    ASSERT_EQ(zbarWithDefaults(bars), "1234567890") << "the test picture itself is not a readable I25 code";
    EXPECT_EQ(QRCodeReader::decodeImage(bars), std::nullopt);
}

TEST(QRCodeReader, PicturesWithoutCodeOrUnreadableFilesAreClearErrors) {
    TempDir tmp;
    std::vector<uint8_t> white(100 * 100 * 3, 255);
    ASSERT_TRUE(rt::ImageCodec::writePNG(rt::Image::fromRGB24(white.data(), 100, 100), tmp / "white.png"));
    auto none = QRCodeReader::decodeFile(tmp / "white.png");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "no code in the picture");
    auto missing = QRCodeReader::decodeFile(tmp / "missing.png");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("cannot read the picture"), std::string::npos);
    // A default-constructed Image also yields nullopt rather than an error.
    EXPECT_EQ(QRCodeReader::decodeImage(rt::Image()), std::nullopt);
}

TEST(QRCodeReader, WithoutCameraTheChosenPictureIsRead) {
    // With a camera present, scan would use it instead of the file, so the checks below hold only
    // without one.
    if (hasCamera())
        GTEST_SKIP() << "this machine has a camera";
    TempDir tmp;
    const std::string png = tmp / "code.png";
    ASSERT_TRUE(qrencode(";;uuid:A1B2C3D4;;pwd:x;;chn:2", png));
    auto r = QRCodeReader::scan(png, 1000);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, ";;uuid:A1B2C3D4;;pwd:x;;chn:2");
    // An empty path with no camera is its own error, not a file-read failure.
    auto nothing = QRCodeReader::scan("", 1000);
    EXPECT_FALSE(nothing.ok);
    EXPECT_EQ(nothing.error, "no camera and no picture chosen");

    bool done = false, onMain = false;
    svc::QRScanResult got;
    QRCodeReader::scanAsync(png, [&](const svc::QRScanResult& res) {
        got = res;
        onMain = rt::RunLoop::isMainThread();
        done = true;
    }, 1000);
    // scanAsync answers later through the main loop; the callback records whether it ran on the
    // main thread.
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(got.text, ";;uuid:A1B2C3D4;;pwd:x;;chn:2");
}

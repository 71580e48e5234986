// A headless screenshot of the sample layout compared with the expected picture committed beside
// this test. Set KRY_UPDATE_SCREENSHOTS=1 to write the expected picture afresh (then look at it).
#include "kry/BuildPaths.h"
#include "platform/media/ImageCodec.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Layout.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace ui;

namespace {

// The expected picture is read from and written to the source tree rather than the build tree, so
// the update mode below changes the file kept beside this test.
const std::string kExpected = std::string(KRY_SOURCE_DIR) + "/tests/platform/ui/expected/toolkit_sample.png";

// Builds a tightly packed RGB24 picture, three bytes per pixel row by row, whose cells of `cell`
// pixels alternate between a light and a dark colour; with cell 10, pixel (0,0) lies in cell
// (0,0), sum 0, light; (10,0) gives sum 1, dark; (10,10) gives sum 2, light again.
rt::Image checkerboard(int w, int h, int cell) {
    // The casts make the product be computed in size_t rather than int.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool on = ((x / cell) + (y / cell)) % 2 == 0;
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = on ? 240 : 30;
            p[1] = on ? 200 : 30;
            p[2] = on ? 40 : 90;
        }
    return rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGB24);
}

struct Owner : LayoutOwner {
    std::shared_ptr<View> rootView;
    std::shared_ptr<Label> titleLabel;
    std::shared_ptr<Button> okButton, cancelButton;
    std::shared_ptr<ImageView> pictureView;
    Owner() {
        outlet("rootView", &rootView);
        outlet("titleLabel", &titleLabel);
        outlet("okButton", &okButton);
        outlet("cancelButton", &cancelButton);
        outlet("pictureView", &pictureView);
        // The handlers do nothing; they exist only so the layout's action names have something to
        // bind to.
        action("okClick:", [](View&) {});
        action("okDown:", [](View&) {});
        action("cancelClick:", [](View&) {});
    }
};

}  // namespace

TEST(Screenshot, SampleLayoutMatchesTheExpectedPicture) {
    TestDriver driver(Screen::shortScreen());
    Application::shared().setStatusBarStyle(StatusBarStyle::LightContent);
    Owner owner;
    LayoutResult r = Layout::load("ToolkitSample", &owner);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(owner.pictureView);
    // A generated image keeps the shot independent of any picture file on disk.
    owner.pictureView->setImage(checkerboard(160, 90, 10));
    driver.window().addSubview(r.object(0));
    // Pending work is run before the capture so the picture shows the settled screen.
    driver.runUntilIdle();
    rt::Image shot = driver.capture();
    // A size mismatch stops the test here, before the pixel comparison could report a misleading
    // difference.
    ASSERT_EQ(shot.width(), 640);
    ASSERT_EQ(shot.height(), 960);

    // In update mode the shot replaces the expected picture and the test is skipped, so no
    // comparison runs in that pass.
    if (const char* u = std::getenv("KRY_UPDATE_SCREENSHOTS"); u && *u == '1') {
        ASSERT_TRUE(rt::ImageCodec::writePNG(shot, kExpected));
        GTEST_SKIP() << "wrote " << kExpected;
    }
    rt::Image expected = rt::ImageCodec::decodeFile(kExpected);
    ASSERT_FALSE(expected.empty()) << "missing " << kExpected;
    // Both pictures are converted to one pixel format so that a PNG decoded in another format
    // still compares pixel for pixel.
    double diff = imageDifference(shot.converted(rt::PixelFormat::RGBA32), expected.converted(rt::PixelFormat::RGBA32), 24);
    // The difference is a fraction of pixels; the message multiplies it by 100, so 0.0025 fails
    // and is reported as 0.25%.
    if (diff > 0.002) {
        // The failing shot goes to the test temp folder, leaving the expected picture untouched.
        std::string actual = ::testing::TempDir() + "toolkit_sample_actual.png";
        rt::ImageCodec::writePNG(shot, actual);
        ADD_FAILURE() << "differs from the expected picture in " << diff * 100 << "% of pixels; see " << actual;
    }
}

TEST(Screenshot, WritesAPngFileHeadless) {
    TestDriver driver(Screen::tallScreen(), 1);
    auto v = ui::make<View>(Rect(10, 10, 20, 20));
    v->setBackgroundColor(Color::red());
    driver.window().addSubview(v);
    std::string path = ::testing::TempDir() + "toolkit_headless_shot.png";
    ASSERT_TRUE(driver.screenshot(path));
    rt::Image back = rt::ImageCodec::decodeFile(path);
    ASSERT_EQ(back.width(), 320);
    ASSERT_EQ(back.height(), 568);
    // The red view covers x and y from 10 to 30, so (15,15) is red and (5,5), outside it, has no
    // red.
    EXPECT_EQ(back.pixel(15, 15).r, 255);
    EXPECT_EQ(back.pixel(5, 5).r, 0);
    std::remove(path.c_str());
}

/*
 * Drives ShareSheet through ui::TestDriver. The fixture puts a host view in the driver's window,
 * points the shared photo album at a temporary folder and clears the pasteboard. show() then
 * presents a sheet whose completion records state, error and call count in Outcome. Tests tap the
 * sheet's buttons and check the pasteboard, the album folder and the reported state. A subclass
 * repeats a case on the short screen, and the last test renders screenshots on both sizes.
 */
#include "ServicesTestSupport.h"

#include "platform/media/ImageCodec.h"
#include "platform/services/Pasteboard.h"
#include "platform/services/PhotoAlbum.h"
#include "platform/services/ShareSheet.h"
#include "platform/ui/Make.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using svc::ShareSheet;
using svc::ShareState;

namespace {

rt::Image picture() {
    // A 64x48 image with red set to 200 and the other channels 0; the saved file is identified by
    // its width of 64.
    std::vector<uint8_t> px(64 * 48 * 3, 0);
    for (size_t i = 0; i < px.size(); i += 3)
        px[i] = 200;
    return rt::Image::fromRGB24(px.data(), 64, 48);
}

// withImage false leaves image unset, which turns the save button off.
svc::ShareContent alarmContent(bool withImage = true) {
    svc::ShareContent c;
    c.text = "Motion detection Front door 2024-05-01 08:30:00";
    c.defaultContent = "default";
    c.title = "KRYMobile";
    c.url = "http://127.0.0.1/product";
    c.mediaType = 2;
    if (withImage)
        c.image = picture();
    return c;
}

struct Outcome {
    bool done = false;
    ShareState state = ShareState::Begin;
    std::string error;
    // Counts completion calls, so a test can prove the sheet answers only once.
    int calls = 0;
};

class ShareSheetUi : public ::testing::Test {
protected:
    // The screen goes to the driver in the initializer list, because the driver is built before
    // SetUp runs; ShareSheetShortUi passes another screen.
    explicit ShareSheetUi(const ui::Screen& screen = ui::Screen::tallScreen()) : driver(screen) {}
    void SetUp() override {
        host = ui::make<ui::View>(driver.window().bounds());
        host->setBackgroundColor(ui::Color::fromRGB255(40, 60, 90));
        driver.window().addSubview(host);
        svc::PhotoAlbum::shared().setFolder(tmp / "album");
        svc::Pasteboard::general().clear();
    }
    // Resetting the shared album keeps it from pointing at this test's folder afterwards.
    void TearDown() override { svc::PhotoAlbum::shared().setFolder(""); }
    std::shared_ptr<ShareSheet> show(svc::ShareContent content) {
        auto sheet = ShareSheet::show(*host, std::move(content), [this](ShareState s, const std::string& e) {
            out.done = true;
            out.state = s;
            out.error = e;
            ++out.calls;
        });
        // Running to idle lays out and shows the sheet before the test looks up its buttons.
        driver.runUntilIdle();
        return sheet;
    }
    // Runs the main loop (and the fake clock) until the sheet has answered.
    bool waitDone() { return driver.waitFor([&] { return out.done; }, 20); }

    TempDir tmp;
    ui::TestDriver driver;
    std::shared_ptr<ui::View> host;
    Outcome out;
};

} // namespace

TEST_F(ShareSheetUi, CopyPutsTheTextOnThePasteboard) {
    auto sheet = show(alarmContent());
    ASSERT_TRUE(driver.findView("Copy Text"));
    ASSERT_TRUE(driver.isVisible(*sheet->copyButton()));
    driver.tap(*sheet->copyButton());
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(out.state, ShareState::Success);
    EXPECT_EQ(svc::Pasteboard::general().string(), "Motion detection Front door 2024-05-01 08:30:00");
    // A finished sheet removes itself from the host.
    EXPECT_EQ(sheet->superview(), nullptr);
    // Buttons of a closed sheet answer nothing more.
    sheet->cancel();
    EXPECT_EQ(out.calls, 1);
}

// With empty text, Copy falls back to defaultContent.
TEST_F(ShareSheetUi, EmptyTextCopiesTheDefaultContent) {
    auto c = alarmContent();
    c.text.clear();
    auto sheet = show(c);
    driver.tap(*sheet->copyButton());
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(svc::Pasteboard::general().string(), "default");
}

TEST_F(ShareSheetUi, SavePictureWritesToTheAlbum) {
    auto sheet = show(alarmContent());
    driver.tap(*sheet->saveButton());
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(out.state, ShareState::Success) << out.error;
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(tmp / "album"))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(rt::ImageCodec::decodeFile(files[0].string()).width(), 64);
}

TEST_F(ShareSheetUi, SaveFailureIsReportedAsFailure) {
    // A regular file where the album folder should be makes the save fail, which must come back as
    // Fail with a non-empty error.
    std::ofstream(tmp / "album") << "a file in the album's place";
    auto sheet = show(alarmContent());
    driver.tap(*sheet->saveButton());
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(out.state, ShareState::Fail);
    EXPECT_FALSE(out.error.empty());
}

class ShareSheetShortUi : public ShareSheetUi {
protected:
    ShareSheetShortUi() : ShareSheetUi(ui::Screen::shortScreen()) {}
};

TEST_F(ShareSheetShortUi, WithoutPictureSaveIsOffAndCancelAnswersCancel) {
    auto sheet = show(alarmContent(false));
    // Tapping the disabled save button must not produce an answer.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    driver.tap(*sheet->saveButton());
    EXPECT_FALSE(out.done);
    driver.tap(*sheet->cancelButton());
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(out.state, ShareState::Cancel);
    EXPECT_EQ(sheet->superview(), nullptr);
}

TEST(ShareSheetShots, BothSizesWithAndWithoutPicture) {
    for (bool withImage : {true, false}) {
        auto paths = ui::TestDriver::screenshots("services", withImage ? "share_sheet" : "share_sheet_no_picture",
                                                 [&](ui::TestDriver& d) {
                                                     auto host = ui::make<ui::View>(d.window().bounds());
                                                     host->setBackgroundColor(ui::Color::fromRGB255(40, 60, 90));
                                                     d.window().addSubview(host);
                                                     ShareSheet::show(*host, alarmContent(withImage));
                                                 });
        // Each call renders one screenshot per screen size, so two paths.
        EXPECT_EQ(paths.size(), 2u);
    }
}

// The snapshot gallery opened from the media library: paging, zoom, the grid, full screen,
// rotation, saving to the album, deleting, and pictures that cannot be read.
#include "MediaHome.h"
#include "base/Common.h"
#include "playback/medialib/MediaLibViewController.h"
#include "playback/medialib/PixoraPhoto.h"
#include "playback/medialib/PixoraViewController.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Files.h"
#include "platform/services/PhotoAlbum.h"
#include "platform/ui/Application.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Toast.h"
#include "app/shell/MyTabBarController.h"
#include "platform/ui/kit/NavigationController.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using medialibtest::MediaHome;
using rt::Files;
using namespace ui;

namespace {

// A plain RGB triple with no alpha. sameColour compares it to decoded pixels on the three colour
// channels only.
struct Colour {
    uint8_t r, g, b;
};

// Snapshot i (0 = the oldest) has a colour of its own.
Colour colourOf(int i) { return {uint8_t(20 * i), uint8_t(200 - 10 * i), uint8_t(40 + 15 * i)}; }

// Keeps the library, its navigation controller and the gallery it opened alive for as long as a
// test holds the struct.
struct Gallery {
    std::shared_ptr<MediaLibViewController> lib;
    std::shared_ptr<MyNavController> nav;
    std::shared_ptr<PixoraViewController> gallery;
};

// Builds the library inside a navigation controller, makes that the window's root, taps the
// "Snapshots" row and returns whatever the library then reports as its local gallery. The first
// runUntilIdle lets layout finish so the row exists for findView. The second lets the tap's push
// finish before localGallery is read.
Gallery openGallery(TestDriver& driver) {
    Gallery g;
    g.lib = ui::make<MediaLibViewController>(&svc::PhotoAlbum::shared(), &Application::shared());
    g.nav = ui::make<MyNavController>(g.lib);
    g.nav->setBarBackground("navi_bg.png");  // as the app shell does
    ViewController::setRootViewController(driver.window(), g.nav);
    driver.runUntilIdle();
    // When no row is found nothing is tapped. Callers assert on the gallery pointer instead of
    // failing here.
    if (View* row = driver.findView("Snapshots")) driver.tap(*row);
    driver.runUntilIdle();
    g.gallery = g.lib->localGallery();
    return g;
}

// The colour in the middle of the picture a page shows (black when none).
rt::Image::Pixel shownColour(PixoraPhotoView& page) {
    // The centre is taken with integer halves: a 64 by 48 picture is sampled at pixel (32, 24). An
    // empty picture returns a value-initialised pixel.
    const ui::Image image = page.imageView().image();
    const rt::Image& px = image.pixels();
    if (px.empty()) return {};
    return px.pixel(px.width() / 2, px.height() / 2);
}

// Loads finish asynchronously, so this serves as a waitFor predicate. It is false when there is no
// current photo, as in an empty gallery.
bool fullsizeShown(PixoraViewController& gallery) {
    auto photo = gallery.currentPhoto();
    return photo && photo->hasFullsizeLoaded();
}

// Alpha is ignored, so any pixel with the same red, green and blue matches.
bool sameColour(rt::Image::Pixel p, Colour c) { return p.r == c.r && p.g == c.g && p.b == c.b; }

// Taps a toolbar button (its view is looked up afresh: the bar rebuilds its views on layout).
void tapItem(TestDriver& driver, PixoraViewController& gallery, int item) {
    // ASSERT_TRUE inside a void helper only leaves the helper. The failure is still recorded, and
    // the calling test goes on running.
    View* v = gallery.toolBar().viewForItem(item);
    ASSERT_TRUE(v) << item;
    driver.tap(*v);
}

// Reads the last visible alert's message, or an empty string when none is up. Tests compare the
// result with exact text.
std::string alertMessage() {
    auto alerts = AlertView::visibleAlerts();
    return alerts.empty() ? std::string() : alerts.back()->message();
}

// Every test gets a fresh MediaHome as the member home. Helpers here build the library on that
// home's folders.
class GalleryUi : public ::testing::Test {
protected:
    // Alerts left open would stay listed by AlertView::visibleAlerts into the next test. Each is
    // dismissed with button 0 and no animation, then the shared Application passed to every
    // library is reset.
    void TearDown() override {
        for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        Application::shared().reset();
    }
    // n snapshots, oldest first on disk; the gallery shows the newest first.
    void makeSnapshots(int n) {
        // Snapshot i is written in colourOf(i). For example, i = 0 gives (0, 200, 40) and i = 11
        // gives (220, 90, 205). The red channel is 20 times i, so every colour up to i = 12 is
        // distinct and fits in a byte.
        for (int i = 0; i < n; ++i) {
            Colour c = colourOf(i);
            home.snapshot(i, c.r, c.g, c.b);
        }
    }
    MediaHome home;
};

} // namespace

TEST_F(GalleryUi, PagesThroughTheSnapshotsWithTheButtonsAndByDragging) {
    ASSERT_TRUE(home.ok());
    makeSnapshots(12);
    TestDriver driver(Screen::shortScreen());
    auto g = openGallery(driver);
    ASSERT_TRUE(g.gallery);
    auto& gallery = *g.gallery;
    // Opening the gallery pushed it on top of the library.
    EXPECT_EQ(g.nav->topViewController(), &gallery);
    ASSERT_EQ(gallery.photoCount(), 12);
    EXPECT_EQ(gallery.currentIndex(), 0);
    // The title is the one-based position over the count: index 0 of 12 reads "1 of 12".
    EXPECT_EQ(gallery.title(), "1 of 12");
    // Newest first: the first page is the last snapshot written.
    ASSERT_TRUE(driver.waitFor([&] { return fullsizeShown(gallery); }, 10));
    // The list is newest first, so page k of n shows snapshot n-1-k. Page 0 of 12 shows
    // colourOf(11).
    EXPECT_TRUE(sameColour(shownColour(*gallery.photoViews()[0]), colourOf(11)));
    // On the first photo only "previous" is off. Delete and save work on any current photo.
    EXPECT_FALSE(gallery.toolBar().isItemEnabled(PixoraViewController::kPrevItem));
    EXPECT_TRUE(gallery.toolBar().isItemEnabled(PixoraViewController::kNextItem));
    EXPECT_TRUE(gallery.toolBar().isItemEnabled(PixoraViewController::kDeleteItem));
    EXPECT_TRUE(gallery.toolBar().isItemEnabled(PixoraViewController::kSaveItem));

    // The toolbar's next button, four times: the fifth photo; next once more: the sixth.
    for (int i = 0; i < 4; ++i) tapItem(driver, gallery, PixoraViewController::kNextItem);
    // Four taps move from 0 to 4. The next() call below moves the same way as the button.
    EXPECT_EQ(gallery.currentIndex(), 4);
    gallery.next();
    EXPECT_EQ(gallery.currentIndex(), 5);
    EXPECT_EQ(gallery.title(), "6 of 12");
    // Pages sit one pager width apart, so index 5 scrolls to 5 times the width.
    EXPECT_DOUBLE_EQ(gallery.scroller().contentOffset().x, 5 * gallery.scroller().bounds().width());
    // Only the current photo keeps its full-size picture.
    ASSERT_TRUE(driver.waitFor([&] { return fullsizeShown(gallery); }, 10));
    // Pages 0 and 4 were current before and have since dropped their full-size pictures.
    EXPECT_FALSE(gallery.loaderAt(0)->hasFullsizeLoaded());
    EXPECT_FALSE(gallery.loaderAt(4)->hasFullsizeLoaded());
    // Page 5 of 12 shows snapshot 12-1-5 = 6.
    EXPECT_TRUE(sameColour(shownColour(*gallery.photoViews()[5]), colourOf(6)));

    // Past the end: the last photo, and next stays there.
    gallery.gotoImageByIndex(99, false);
    // An index past the end lands on the last photo, 11. "next" is then disabled and next() does
    // nothing.
    EXPECT_EQ(gallery.currentIndex(), 11);
    gallery.next();
    EXPECT_EQ(gallery.currentIndex(), 11);
    EXPECT_FALSE(gallery.toolBar().isItemEnabled(PixoraViewController::kNextItem));
    EXPECT_TRUE(gallery.toolBar().isItemEnabled(PixoraViewController::kPrevItem));
    // A negative index leaves the current photo where it was instead of moving to 0.
    gallery.gotoImageByIndex(-1, false);
    EXPECT_EQ(gallery.currentIndex(), 11);
    gallery.previous();
    EXPECT_EQ(gallery.currentIndex(), 10);

    // A drag to the left turns one page; a short drag that settles back turns none.
    gallery.gotoImageByIndex(2, false);
    // The jump to page 2 must settle before the width and centre are measured for the drag.
    driver.runUntilIdle();
    const double w = gallery.scroller().bounds().width();
    const Point mid = TestDriver::centerOf(gallery.scroller());
    // Dragging 0.7 of a page to the left passes the half-page mark, so the pager settles on page
    // 3.
    driver.drag(mid, {mid.x - w * 0.7, mid.y});
    driver.runUntilIdle();
    EXPECT_EQ(gallery.currentIndex(), 3);
    EXPECT_EQ(gallery.title(), "4 of 12");
    // A 30-point drag falls well short of half the 320-point portrait page, so the offset returns
    // to exactly 3 times the width.
    driver.drag(mid, {mid.x - 30, mid.y}, 20);
    driver.runUntilIdle();
    EXPECT_EQ(gallery.currentIndex(), 3);
    EXPECT_DOUBLE_EQ(gallery.scroller().contentOffset().x, 3 * w);
    ASSERT_TRUE(driver.waitFor([&] { return fullsizeShown(gallery); }, 10));
    // Page 3 of 12 shows snapshot 8.
    EXPECT_TRUE(sameColour(shownColour(*gallery.photoViews()[3]), colourOf(8)));
    // Once the pager has come to rest, a single tap counts again.
    EXPECT_FALSE(gallery.isScrolling());
    // A single tap takes effect only after its delay, so the clock is moved 0.6 seconds on before
    // checking full screen.
    driver.tap(*gallery.photoViews()[3]);
    driver.advance(0.6);
    driver.runUntilIdle();
    EXPECT_TRUE(gallery.isFullscreen());
}

TEST_F(GalleryUi, ZoomStaysBetweenOneAndThreeAndSingleTapsSwitchFullScreen) {
    ASSERT_TRUE(home.ok());
    makeSnapshots(3);
    TestDriver driver(Screen::tallScreen());
    auto g = openGallery(driver);
    ASSERT_TRUE(g.gallery);
    auto& gallery = *g.gallery;
    // Page 0's view is kept to check its zoom through the whole test.
    auto& page = *gallery.photoViews()[0];
    ASSERT_TRUE(driver.waitFor([&] { return fullsizeShown(gallery); }, 10));

    // Pinching far out or in stops at the bounds.
    driver.pinch(page, 8);
    // A pinch by 8 is clamped at the largest zoom, 3.
    driver.runUntilIdle();
    EXPECT_DOUBLE_EQ(page.zoomScale(), 3);
    EXPECT_TRUE(page.isZoomed());
    // A pinch by 0.1 is clamped at 1, and at exactly 1 the page no longer counts as zoomed.
    driver.pinch(page, 0.1);
    driver.runUntilIdle();
    EXPECT_DOUBLE_EQ(page.zoomScale(), 1);
    EXPECT_FALSE(page.isZoomed());

    // A double tap zooms in around the finger, kept inside the picture; a second one zooms out.
    // Neither switches full screen.
    const Point corner = page.convertToWindow({10, 10});
    driver.tapAt(corner, 2);
    driver.settle();
    // Zooming to 3 around the corner would pull the top-left past the picture's edge, so the
    // offset is held at (0, 0).
    EXPECT_DOUBLE_EQ(page.zoomScale(), 3);
    EXPECT_DOUBLE_EQ(page.contentOffset().x, 0);
    EXPECT_DOUBLE_EQ(page.contentOffset().y, 0);
    EXPECT_FALSE(gallery.isFullscreen());
    // A double tap at the centre of a zoomed page returns it to 1. Like the first, it does not
    // switch full screen.
    driver.tapAt(TestDriver::centerOf(page), 2);
    driver.settle();
    EXPECT_DOUBLE_EQ(page.zoomScale(), 1);
    EXPECT_FALSE(gallery.isFullscreen());

    // A single tap: full screen half a second later (bars gone); another brings the bars back.
    driver.tap(page);
    // The switch waits about half a second, so nothing has changed right after the tap.
    EXPECT_FALSE(gallery.isFullscreen());
    driver.advance(0.6);
    driver.runUntilIdle();
    EXPECT_TRUE(gallery.isFullscreen());
    EXPECT_TRUE(g.nav->isNavigationBarHidden());
    EXPECT_TRUE(Application::shared().isStatusBarHidden());
    // The toolbar is faded to alpha 0 rather than removed; the second tap brings it back to 1.
    EXPECT_DOUBLE_EQ(gallery.toolBar().alpha(), 0);
    // Touch handling is not left blocked once the switch to full screen is done.
    EXPECT_FALSE(Application::shared().isIgnoringInteractionEvents());
    // The pager now fills the window.
    EXPECT_DOUBLE_EQ(gallery.scroller().bounds().height(), driver.window().bounds().height());
    // A second single tap, with the same delay, brings back the navigation bar, the status bar and
    // the toolbar.
    driver.tap(page);
    driver.advance(0.6);
    driver.runUntilIdle();
    EXPECT_FALSE(gallery.isFullscreen());
    EXPECT_FALSE(g.nav->isNavigationBarHidden());
    EXPECT_FALSE(Application::shared().isStatusBarHidden());
    EXPECT_DOUBLE_EQ(gallery.toolBar().alpha(), 1);
}

TEST_F(GalleryUi, GridShowsFourTilesARowAndATileOpensItsPhoto) {
    ASSERT_TRUE(home.ok());
    makeSnapshots(9);
    TestDriver driver(Screen::shortScreen());
    auto g = openGallery(driver);
    ASSERT_TRUE(g.gallery);
    auto& gallery = *g.gallery;
    // "photo_see" is the view the test taps to open the grid. It is expected again once a tile has
    // closed the grid.
    View* seeAll = driver.findView("photo_see");
    ASSERT_TRUE(seeAll);
    driver.tap(*seeAll);
    driver.runUntilIdle();
    EXPECT_TRUE(gallery.isThumbViewShowing());
    EXPECT_TRUE(driver.isVisible(gallery.thumbsView()));
    // While the grid shows, a "done" view is on screen.
    ASSERT_TRUE(driver.findView("done"));
    // Every tile gets its picture.
    ASSERT_TRUE(driver.waitFor(
        [&] {
            // Thumbnails load asynchronously. The wait ends when no tile's image is still empty.
            for (auto& t : gallery.photoThumbnailViews())
                if (t->imageView().image().empty()) return false;
            return true;
        },
        10));
    const auto& tiles = gallery.photoThumbnailViews();
    ASSERT_EQ(tiles.size(), 9u);
    // Tiles are 75 points square with 79-point steps, so column c is at x = 79c and row r at y =
    // 79r. Tile 3 is the fourth column at x = 237. Tile 4 starts the second row at (0, 79), and
    // tile 8 starts the third at (0, 158).
    const Rect expected[] = {{0, 0, 75, 75}, {79, 0, 75, 75}, {237, 0, 75, 75}, {0, 79, 75, 75}, {0, 158, 75, 75}};
    const int which[] = {0, 1, 3, 4, 8};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(tiles[size_t(which[k])]->frame(), expected[k]) << "tile " << which[k];
    // The grid's content height is the last row's top (158), plus a tile (75), plus a 4-point
    // margin, which makes 237.
    EXPECT_DOUBLE_EQ(gallery.thumbsView().contentSize().height, 2 * 79 + 75 + 4);
    // Tiles are fixed at zoom 1 and do not scroll.
    EXPECT_DOUBLE_EQ(tiles[0]->zoomScale(), 1);
    EXPECT_FALSE(tiles[0]->isScrollEnabled());
    // Tile 7 of 9 shows snapshot 9-1-7 = 1, sampled at its top-left pixel.
    const ui::Image tileImage = tiles[7]->imageView().image();
    EXPECT_TRUE(sameColour(tileImage.pixels().pixel(0, 0), colourOf(1)));

    // A pressed tile darkens; the eighth tile opens the eighth photo and closes the grid.
    driver.press(*tiles[7]);
    // While pressed and not yet released, the tile's button is highlighted.
    EXPECT_TRUE(tiles[7]->button()->isHighlighted());
    // The release completes the tap. The grid closes and the gallery moves to photo 7, titled "8
    // of 9".
    driver.release(*tiles[7]);
    driver.runUntilIdle();
    EXPECT_FALSE(gallery.isThumbViewShowing());
    EXPECT_FALSE(driver.isVisible(gallery.thumbsView()));
    EXPECT_EQ(gallery.currentIndex(), 7);
    EXPECT_EQ(gallery.title(), "8 of 9");
    EXPECT_TRUE(driver.findView("photo_see"));

    // A frame with zero width gives an empty highlight image.
    EXPECT_TRUE(PixoraPhotoView::createHighlightImageWithFrame({0, 0, 0, 40}).empty());
    auto highlight = PixoraPhotoView::createHighlightImageWithFrame({0, 0, 75, 75});
    ASSERT_EQ(highlight.pixels().width(), 75);
    // A 75 by 75 frame gives a 75-pixel-wide image whose pixel at (10, 10) has alpha 102.
    EXPECT_EQ(highlight.pixels().pixel(10, 10).a, 102);
}

TEST_F(GalleryUi, TurnsToLandscapeOnlyWhileOnTop) {
    ASSERT_TRUE(home.ok());
    makeSnapshots(4);
    TestDriver driver(Screen::shortScreen());
    auto g = openGallery(driver);
    ASSERT_TRUE(g.gallery);
    auto& gallery = *g.gallery;
    // Zooming page 2 first lets the test show that rotating resets the zoom.
    gallery.gotoImageByIndex(2, false);
    auto& page = *gallery.photoViews()[2];
    driver.pinch(page, 2);
    driver.runUntilIdle();
    ASSERT_GT(page.zoomScale(), 1);

    // Rotation is accepted while the gallery is on top.
    driver.rotate(Orientation::LandscapeLeft);
    ASSERT_EQ(driver.window().orientation(), Orientation::LandscapeLeft);
    const Rect pager = gallery.scroller().bounds();
    EXPECT_DOUBLE_EQ(pager.width(), 480);
    EXPECT_EQ(gallery.currentIndex(), 2);
    // The current page keeps its index at the new width. Page 2 starts at 2 × 480 = 960, and four
    // pages make 1920 of content.
    EXPECT_DOUBLE_EQ(gallery.scroller().contentOffset().x, 2 * 480);
    EXPECT_DOUBLE_EQ(gallery.scroller().contentSize().width, 4 * 480);
    EXPECT_EQ(page.frame(), (Rect{2 * 480, 0, 480, pager.height()}));
    EXPECT_DOUBLE_EQ(page.zoomScale(), 1) << "turning resets the zoom";
    // The toolbar is laid out again along the bottom of the pager, across the full landscape
    // width.
    EXPECT_DOUBLE_EQ(gallery.toolBar().frame().maxY(), pager.height());
    EXPECT_DOUBLE_EQ(gallery.toolBar().frame().width(), 480);

    // Back in portrait, page 2 sits at 2 × 320 = 640.
    driver.rotate(Orientation::Portrait);
    EXPECT_DOUBLE_EQ(gallery.scroller().bounds().width(), 320);
    EXPECT_DOUBLE_EQ(gallery.scroller().contentOffset().x, 2 * 320);

    // Back on the library, the window keeps to portrait.
    g.nav->popViewController(false);
    driver.runUntilIdle();
    driver.rotate(Orientation::LandscapeRight);
    EXPECT_EQ(driver.window().orientation(), Orientation::Portrait);
}

TEST_F(GalleryUi, SavesThePictureOnShowEvenAfterTheFolderChanged) {
    ASSERT_TRUE(home.ok());
    makeSnapshots(3);
    TestDriver driver(Screen::shortScreen());
    auto g = openGallery(driver);
    ASSERT_TRUE(g.gallery);
    auto& gallery = *g.gallery;
    // With three snapshots, index 1 shows snapshot 3-1-1 = 1.
    gallery.gotoImageByIndex(1, false);
    // Newer snapshots arrive meanwhile: a fresh listing would put another file at this index.
    home.snapshot(50, 1, 2, 3);
    home.snapshot(51, 4, 5, 6);

    gallery.savePicToPhotosAlbum();
    // Said in a notice that fades: nothing to close.
    ASSERT_TRUE(driver.waitFor([] { return ui::Toast::currentNotice() != nullptr; }, 10));
    EXPECT_EQ(ui::Toast::currentNotice()->text(), "The snapshot was saved to the photo album.");
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    // Exactly one file reaches the album folder.
    auto saved = home.albumFiles();
    ASSERT_EQ(saved.size(), 1u);
    rt::Image picture = rt::ImageCodec::decodeFile(saved[0]);
    ASSERT_FALSE(picture.empty());
    // The saved picture is compared both with the library's own file at index 1 and with the
    // colour written for snapshot 1.
    EXPECT_EQ(picture.pixel(5, 5), (rt::ImageCodec::decodeFile(g.lib->localImages()[1]).pixel(5, 5)));
    EXPECT_TRUE(sameColour(picture.pixel(5, 5), colourOf(1)));

    // An album that cannot be written to: the user is told it failed.
    ASSERT_TRUE(Files::writeAtomic(home.albumDir() + "-file", "x"));
    svc::PhotoAlbum::shared().setFolder(home.albumDir() + "-file/album");
    gallery.savePicToPhotosAlbum();
    // This failure is reported by an alert, unlike the success toast.
    ASSERT_TRUE(driver.waitFor([] { return !AlertView::visibleAlerts().empty(); }, 10));
    EXPECT_EQ(alertMessage(), "The snapshot could not be saved to the photo album.");
}

TEST_F(GalleryUi, DeletesTheCurrentSnapshotAfterAskingAndLeavesWithTheLast) {
    ASSERT_TRUE(home.ok());
    makeSnapshots(12);
    TestDriver driver(Screen::shortScreen());
    auto g = openGallery(driver);
    ASSERT_TRUE(g.gallery);
    auto& gallery = *g.gallery;
    gallery.gotoImageByIndex(6, false);
    // The path is read before any delete, while index 6 still names this file.
    const std::string victim = g.lib->localImages()[6];

    // Cancel keeps it.
    tapItem(driver, gallery, PixoraViewController::kDeleteItem);
    // Delete asks first, with this exact message.
    ASSERT_EQ(alertMessage(), "Delete this snapshot? This cannot be undone.");
    // The Cancel button is found by its localised title.
    driver.tap(*driver.findView(Common::LocalizedString("alertCancel")));
    driver.runUntilIdle();
    EXPECT_TRUE(Files::exists(victim));
    EXPECT_EQ(gallery.photoCount(), 12);

    tapItem(driver, gallery, PixoraViewController::kDeleteItem);
    // Confirming removes the file and the page.
    driver.tap(*driver.findView(Common::LocalizedString("alertDelete")));
    driver.runUntilIdle();
    EXPECT_FALSE(Files::exists(victim));
    EXPECT_EQ(gallery.photoCount(), 11);
    EXPECT_EQ(gallery.photoViews().size(), 11u);
    // After the delete the gallery is on its first photo, and the title counts 11.
    EXPECT_EQ(gallery.currentIndex(), 0);
    EXPECT_EQ(gallery.title(), "1 of 11");
    // The wait lets the full-size load started by the delete finish before the next step.
    ASSERT_TRUE(driver.waitFor([&] { return fullsizeShown(gallery); }, 10));

    // A snapshot whose file went from the folder meanwhile is dropped all the same.
    gallery.gotoImageByIndex(3, false);
    // The file is removed behind the gallery's back. deletePic still drops the photo and raises no
    // alert.
    ASSERT_TRUE(Files::removeRecursive(g.lib->localImages()[3]));
    gallery.deletePic();
    EXPECT_EQ(gallery.photoCount(), 10);
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    // Down to one photo; deleting it goes back to the root of the stack.
    while (gallery.photoCount() > 1) gallery.deletePic();
    // With one photo left the gallery is still on top.
    EXPECT_EQ(g.nav->topViewController(), &gallery);
    // Deleting the last photo pops back to the library.
    gallery.deletePic();
    driver.runUntilIdle();
    EXPECT_EQ(g.nav->topViewController(), g.lib.get());
    // Nothing was saved to the album along the way.
    EXPECT_TRUE(home.albumFiles().empty());
    // Each name left in the photo folder is reported as its own failure.
    for (const auto& name : Files::list(home.photoDir())) ADD_FAILURE() << "left: " << name;
}

TEST_F(GalleryUi, UnreadablePicturesShowAPlaceholderAndTheGalleryGoesOn) {
    ASSERT_TRUE(home.ok());
    // good holds PNG bytes. The last page below is expected to show them in the colour (10, 120,
    // 200).
    const std::string good = MediaHome::png(10, 120, 200, 64, 48);
    // The names rise in the time they encode. Newest first, the four damaged files take indexes 0
    // to 3 and the good one ends at index 4.
    home.writePhotoFile("2026-01-01-00-00-00.png", good);
    home.writePhotoFile("2026-01-01-00-00-01.png", good.substr(0, good.size() / 2));  // cut short
    home.writePhotoFile("2026-01-01-00-00-02.png", "this is no picture at all");
    home.writePhotoFile("2026-01-01-00-00-03.png", "");
    home.writePhotoFile("2026-01-01-00-00-04.png", good.substr(0, 40));  // header only

    TestDriver driver(Screen::shortScreen());
    auto g = openGallery(driver);
    ASSERT_TRUE(g.gallery);
    auto& gallery = *g.gallery;
    ASSERT_EQ(gallery.photoCount(), 5);
    // Each damaged page still shows a non-empty placeholder, labelled "photoUnreadable" for
    // accessibility.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(gallery.currentIndex(), i);
        ASSERT_TRUE(driver.waitFor([&] { return fullsizeShown(gallery); }, 10)) << i;
        EXPECT_EQ(gallery.photoViews()[size_t(i)]->imageView().accessibilityLabel(), "photoUnreadable") << i;
        EXPECT_FALSE(gallery.photoViews()[size_t(i)]->imageView().image().empty()) << i;
        tapItem(driver, gallery, PixoraViewController::kNextItem);
    }
    // The good file has no label and shows its colour with full alpha, 255.
    ASSERT_EQ(gallery.currentIndex(), 4);
    ASSERT_TRUE(driver.waitFor([&] { return fullsizeShown(gallery); }, 10));
    EXPECT_EQ(gallery.photoViews()[4]->imageView().accessibilityLabel(), "");
    EXPECT_EQ(shownColour(*gallery.photoViews()[4]), (rt::Image::Pixel{10, 120, 200, 255}));

    // The grid shows the placeholder too, and saving an unreadable one reports the failure.
    gallery.handleSeeAllTouch();
    // The grid waits until every tile has an image, placeholders included.
    ASSERT_TRUE(driver.waitFor(
        [&] {
            for (auto& t : gallery.photoThumbnailViews())
                if (t->imageView().image().empty()) return false;
            return true;
        },
        10));
    // Tile 1 is one of the damaged files and shows the placeholder.
    EXPECT_EQ(gallery.photoThumbnailViews()[1]->imageView().accessibilityLabel(), "photoUnreadable");
    // Tile 2 holds the text file. Opening it and saving must fail with an alert and leave the
    // album empty.
    gallery.handleThumbClick(*gallery.photoThumbnailViews()[2]);
    driver.runUntilIdle();
    gallery.savePicToPhotosAlbum();
    ASSERT_TRUE(driver.waitFor([] { return !AlertView::visibleAlerts().empty(); }, 10));
    EXPECT_EQ(alertMessage(), "The snapshot could not be saved to the photo album.");
    EXPECT_TRUE(home.albumFiles().empty());
}

TEST_F(GalleryUi, AnEmptyFolderGivesAnEmptyGalleryWithItsButtonsOff) {
    ASSERT_TRUE(home.ok());
    // With the photo folder gone entirely, the gallery still opens.
    ASSERT_TRUE(Files::removeRecursive(home.photoDir()));
    TestDriver driver(Screen::shortScreen());
    auto g = openGallery(driver);
    ASSERT_TRUE(g.gallery);
    auto& gallery = *g.gallery;
    EXPECT_EQ(gallery.photoCount(), 0);
    // An empty gallery has no current photo (index -1) and no title.
    EXPECT_EQ(gallery.currentIndex(), -1);
    EXPECT_EQ(gallery.title(), "");
    // Toolbar items 0 to 3 are each disabled.
    for (int item = 0; item < 4; ++item) EXPECT_FALSE(gallery.toolBar().isItemEnabled(item)) << item;
    // next, delete and save on an empty gallery change nothing and raise no alert.
    gallery.next();
    gallery.deletePic();
    gallery.savePicToPhotosAlbum();
    driver.runUntilIdle();
    EXPECT_EQ(gallery.currentIndex(), -1);
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST(PixoraPhoto, LoadsOnceUntilUnloadedAndForgetsLoadsOfAReleasedPhoto) {
    // A standalone test with its own home, not the fixture's.
    MediaHome home;
    ASSERT_TRUE(home.ok());
    // The same path serves as both the thumbnail path and the full-size path.
    const std::string path = home.snapshot(1, 9, 8, 7);
    TestDriver driver;

    auto photo = PixoraPhoto::initWithThumbnailPath(path, path);
    int willLoad = 0, didLoad = 0;
    // The counters record how many loads were announced and finished. Each callback also checks
    // what it is given.
    photo->on_will_load_thumbnail_from_path = [&](PixoraPhoto&, const std::string& p) {
        EXPECT_EQ(p, path);
        ++willLoad;
    };
    photo->on_did_load_thumbnail = [&](PixoraPhoto&, const ui::Image& m) {
        EXPECT_FALSE(m.empty());
        ++didLoad;
    };
    // A second load while the first is running starts nothing new, and isThumbLoading stays true
    // until it finishes.
    photo->loadThumbnail();
    photo->loadThumbnail();
    EXPECT_TRUE(photo->isThumbLoading());
    ASSERT_TRUE(driver.waitFor([&] { return photo->hasThumbLoaded(); }, 10));
    EXPECT_FALSE(photo->isThumbLoading());
    // After a finished load, loadThumbnail does not load again, so both counters stay at 1.
    photo->loadThumbnail();
    driver.runUntilIdle();
    EXPECT_EQ(willLoad, 1);
    EXPECT_EQ(didLoad, 1);
    // The thumbnail has the colour the snapshot was written with, at full alpha.
    EXPECT_EQ(photo->thumbnail().pixels().pixel(0, 0), (rt::Image::Pixel{9, 8, 7, 255}));

    // Unloading drops the picture; a load running at that moment is thrown away.
    photo->loadFullsize();
    // Unloading right after starting the full-size load means that load's result is thrown away.
    // hasFullsizeLoaded stays false below.
    photo->unloadFullsize();
    photo->unloadThumbnail();
    EXPECT_TRUE(photo->thumbnail().empty());
    EXPECT_FALSE(photo->hasThumbLoaded());
    // After an unload the thumbnail loads again, so didLoad reaches 2.
    photo->loadThumbnail();
    ASSERT_TRUE(driver.waitFor([&] { return photo->hasThumbLoaded(); }, 10));
    EXPECT_EQ(didLoad, 2);
    EXPECT_FALSE(photo->hasFullsizeLoaded());
    EXPECT_TRUE(photo->fullsize().empty());

    // Photos released while their large pictures load: nothing touches them afterwards.
    ASSERT_TRUE(rt::ImageCodec::writePNG(MediaHome::solid(1, 2, 3, 1600, 1200), home.photoDir() + "/big.png"));
    // told would be set by a full-size callback reaching a released photo.
    bool told = false;
    // Four photos each start a 1600 by 1200 load and are released at once, while the load is still
    // running.
    for (int i = 0; i < 4; ++i) {
        auto doomed = PixoraPhoto::initWithThumbnailPath(home.photoDir() + "/big.png", home.photoDir() + "/big.png");
        doomed->on_did_load_fullsize = [&told](PixoraPhoto&, const ui::Image&) { told = true; };
        doomed->loadFullsize();
        doomed.reset();
    }
    // A fresh photo loads the same file. Waiting on it gives the loads started above time to end.
    auto witness = PixoraPhoto::initWithThumbnailPath(home.photoDir() + "/big.png", home.photoDir() + "/big.png");
    witness->loadFullsize();
    ASSERT_TRUE(driver.waitFor([&] { return witness->hasFullsizeLoaded(); }, 20));
    // The predicate is always false, so this just runs the loop for 0.3 seconds. Any late callback
    // could fire in that time.
    driver.waitFor([] { return false; }, 0.3);
    EXPECT_FALSE(told);
}

TEST_F(GalleryUi, Screenshots) {
    ASSERT_TRUE(home.ok());
    makeSnapshots(10);
    // An unreadable file is added to the ten snapshots for the "unreadable" shots.
    home.writePhotoFile("2026-01-01-00-00-30.png", "not a picture");
    // settle waits for the current photo's full-size picture. Its result is ignored, and shots are
    // taken either way.
    auto settle = [](TestDriver& d, PixoraViewController& g) {
        d.waitFor([&] { return fullsizeShown(g); }, 10);
    };
    // screenshots runs the set-up once per shot and returns what it saved. With the extra flag
    // true, four are expected; without it, two.
    auto full = TestDriver::screenshots(
        "gallery", "photo",
        [&](TestDriver& d) {
            auto g = openGallery(d);
            g.gallery->gotoImageByIndex(2, false);
            settle(d, *g.gallery);
        },
        true);
    EXPECT_EQ(full.size(), 4u);
    auto broken = TestDriver::screenshots("gallery", "unreadable", [&](TestDriver& d) {
        auto g = openGallery(d);
        settle(d, *g.gallery);
    });
    EXPECT_EQ(broken.size(), 2u);
    auto grid = TestDriver::screenshots(
        "gallery", "grid",
        [&](TestDriver& d) {
            auto g = openGallery(d);
            g.gallery->handleSeeAllTouch();
            d.waitFor(
                [&] {
                    for (auto& t : g.gallery->photoThumbnailViews())
                        if (t->imageView().image().empty()) return false;
                    return true;
                },
                10);
        },
        true);
    EXPECT_EQ(grid.size(), 4u);
    auto fullscreen = TestDriver::screenshots("gallery", "fullscreen", [&](TestDriver& d) {
        auto g = openGallery(d);
        g.gallery->gotoImageByIndex(1, false);
        settle(d, *g.gallery);
        // Full screen is entered directly, with no tap delay to wait out.
        g.gallery->enterFullscreen();
    });
    EXPECT_EQ(fullscreen.size(), 2u);
}

namespace {

// A one-connection-at-a-time HTTP server on 127.0.0.1 answering every GET with `status` and `body`.
class TinyHttpServer {
public:
    // The socket is bound to the loopback address on port 0, so the system picks a free port.
    TinyHttpServer(int status, std::string body) : m_status(status), m_body(std::move(body)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Value-initialisation leaves sin_port at zero, which is what asks bind for any free port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // SO_REUSEADDR lets the address be bound again right after an earlier server closed.
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        // getsockname reads back the port the system chose, so url() can name it.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // The thread starts last, once m_fd and m_port are set and m_stop is false.
        m_thread = std::thread([this] { serve(); });
    }
    // m_stop is set before the socket is shut down and closed. The accept that then fails makes
    // serve() return, so join() can finish.
    ~TinyHttpServer() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    // Builds a URL on this server's loopback port; any path gets the same answer.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    // Serves one connection at a time until stopped or until accept fails.
    void serve() {
        while (!m_stop) {
            // A negative result from accept, as after shutdown, ends the thread.
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            // A single recv of up to 2048 bytes takes in the request. Its contents are never
            // looked at.
            char buf[2048];
            (void)::recv(c, buf, sizeof buf, 0);
            // Every answer carries an image/png type and an exact Content-Length, even for a 404
            // or a junk body. Connection: close fits the socket being closed after each reply.
            std::string head = "HTTP/1.1 " + std::to_string(m_status) + " X\r\nContent-Type: image/png\r\nContent-Length: " +
                               std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n";
            std::string all = head + m_body;
            // send may write only part of the data, so it loops until everything is sent.
            // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE.
            for (size_t sent = 0; sent < all.size();) {
                ssize_t n = ::send(c, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            ::close(c);
        }
    }
    int m_status;
    std::string m_body;
    int m_fd = -1;
    int m_port = 0;
    // Written by the destructor's thread and read by the server thread, so it is atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST(PixoraPhoto, LoadsFromUrlsAndTakesAFailedAnswerAsUnreadable) {
    TestDriver driver;
    // Three servers cover a real PNG, a 404 with a text body, and a 200 with a body that is not a
    // picture.
    TinyHttpServer good(200, MediaHome::png(50, 60, 70, 32, 24));
    TinyHttpServer missing(404, "no such picture");
    TinyHttpServer junk(200, "not a picture");

    // Each case pairs a URL with whether a picture should come out of it.
    struct Case {
        std::string url;
        bool readable;
    } cases[] = {{good.url("/a.png"), true}, {missing.url("/a.png"), false}, {junk.url("/a.png"), false},
                 {"file:///etc/hostname", false}};
    // The last case is a local file URL. It too is expected to end loaded but empty.
    for (const auto& c : cases) {
        auto photo = PixoraPhoto::initWithThumbnailUrl(c.url, c.url);
        // Every photo made from URLs reports useNetwork, the file URL included.
        EXPECT_TRUE(photo->useNetwork());
        std::string announced;
        photo->on_will_load_fullsize_from_url = [&](PixoraPhoto&, const std::string& u) { announced = u; };
        photo->loadFullsize();
        // announced is checked straight after loadFullsize, so the will-load callback must run
        // before that call returns.
        EXPECT_EQ(announced, c.url);
        // Failed answers also end with hasFullsizeLoaded true. Only an empty or non-empty picture
        // tells the cases apart.
        ASSERT_TRUE(driver.waitFor([&] { return photo->hasFullsizeLoaded(); }, 20)) << c.url;
        EXPECT_EQ(!photo->fullsize().empty(), c.readable) << c.url;
    }
}

TEST_F(GalleryUi, AMemoryWarningKeepsOnlyTheCurrentPhoto) {
    ASSERT_TRUE(home.ok());
    makeSnapshots(5);
    TestDriver driver(Screen::shortScreen());
    auto g = openGallery(driver);
    ASSERT_TRUE(g.gallery);
    auto& gallery = *g.gallery;
    // All thumbnails are requested before moving to photo 2, so every loader has something to
    // drop.
    gallery.loadAllThumbViewPhotos();
    gallery.gotoImageByIndex(2, false);
    ASSERT_TRUE(driver.waitFor(
        [&] {
            // The wait requires all five loaders to exist with thumbnails, plus the current
            // photo's full-size picture.
            for (unsigned i = 0; i < 5; ++i)
                if (!gallery.loaderAt(i) || !gallery.loaderAt(i)->hasThumbLoaded()) return false;
            return fullsizeShown(gallery);
        },
        10));
    // The warning is sent to the navigation controller that holds the gallery.
    ViewController::sendMemoryWarning(*g.nav);
    for (unsigned i = 0; i < 5; ++i) {
        auto photo = gallery.loaderAt(i);
        ASSERT_TRUE(photo);
        // Only photo 2 keeps its thumbnail and its page image. Every other page's image is
        // emptied.
        EXPECT_EQ(photo->hasThumbLoaded(), i == 2) << i;
        EXPECT_EQ(gallery.photoViews()[i]->imageView().image().empty(), i != 2) << i;
    }
    // The current photo keeps its full-size picture too.
    EXPECT_TRUE(gallery.loaderAt(2)->hasFullsizeLoaded());
    // Moving on loads what is needed again.
    gallery.next();
    ASSERT_TRUE(driver.waitFor([&] { return fullsizeShown(gallery); }, 10));
    // Page 3 of 5 shows snapshot 5-1-3 = 1, loaded again after the warning.
    EXPECT_TRUE(sameColour(shownColour(*gallery.photoViews()[3]), colourOf(1)));
}

namespace {

// A photo source of its own: captions for some photos, and deletions it may refuse.
class CaptionSource : public PixoraViewControllerDelegate {
public:
    // The file behind each photo, in gallery order. The delegate's count is its size.
    std::vector<std::string> paths;
    // Captions by index. Missing entries and empty strings both mean no caption.
    std::vector<std::string> captions;
    // While set, every delete is refused.
    bool refuseDelete = false;
    int numberOfPhotosForPhotoGallery(PixoraViewController&) override { return int(paths.size()); }
    int photoGallerySourceTypeForPhotoAtIndex(PixoraViewController&, unsigned) override { return PixoraSourceLocalFile; }
    // Index 1 in the test has "", so it gets nullopt and no caption box.
    std::optional<std::string> photoGalleryCaptionForPhotoAtIndex(PixoraViewController&, unsigned i) override {
        if (i >= captions.size() || captions[i].empty()) return std::nullopt;
        return captions[i];
    }
    // The same path is returned whatever size is asked for. An index past the end gives an empty
    // string.
    std::string photoGalleryFilePathForPhotoSize(PixoraViewController&, int, unsigned i) override {
        return i < paths.size() ? paths[i] : std::string();
    }
    // Erasing shifts every later path down one index, so the gallery's indexes stay in step with
    // paths.
    bool photoGalleryDeletePhotoAtIndex(PixoraViewController&, unsigned i) override {
        if (refuseDelete || i >= paths.size()) return false;
        paths.erase(paths.begin() + long(i));
        return true;
    }
};

} // namespace

TEST_F(GalleryUi, ShowsCaptionsAboveTheToolbarAndReportsARefusedDelete) {
    ASSERT_TRUE(home.ok());
    // The gallery is given only a weak_ptr, so this shared_ptr is what keeps the source alive.
    auto source = std::make_shared<CaptionSource>();
    for (int i = 0; i < 3; ++i) source->paths.push_back(home.snapshot(i, 10, 20, 30));
    // Photo 0 has a caption, photo 1 has none, and photo 2 has 200 characters, enough to wrap.
    source->captions = {"Front door", "", std::string(200, 'x')};
    TestDriver driver(Screen::shortScreen());
    auto root = ui::make<ViewController>();
    auto nav = ui::make<MyNavController>(root);
    ViewController::setRootViewController(driver.window(), nav);
    // The gallery is built on the custom source and pushed onto a plain root, not opened from the
    // library.
    auto gallery = ui::make<PixoraViewController>(std::weak_ptr<PixoraViewControllerDelegate>(source));
    nav->pushViewController(gallery, false);
    driver.runUntilIdle();

    // The label is found by its text, and its superview is the box whose frame is checked.
    View* caption = driver.findView("Front door");
    ASSERT_TRUE(caption);
    const Rect box = caption->superview()->frame();
    // The box ends at y 0 of its parent and spans the full 320-point portrait width.
    EXPECT_DOUBLE_EQ(box.maxY(), 0) << "just above the toolbar";
    EXPECT_DOUBLE_EQ(box.width(), 320);
    gallery->next();
    // Photo 1 has no caption: the text is gone and the box is hidden.
    EXPECT_FALSE(driver.findView("Front door"));
    EXPECT_TRUE(caption->superview()->isHidden());
    // A long caption takes several lines.
    gallery->next();
    ASSERT_FALSE(caption->superview()->isHidden());
    // The long caption is taller than two 14-point lines.
    EXPECT_GT(caption->frame().height(), 2 * 14);

    source->refuseDelete = true;
    // A refused delete raises an alert and leaves the count and the pages at 3.
    gallery->deletePic();
    EXPECT_EQ(alertMessage(), "The snapshot could not be deleted.");
    EXPECT_EQ(gallery->photoCount(), 3);
    EXPECT_EQ(gallery->photoViews().size(), 3u);
}

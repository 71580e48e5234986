// The snapshot gallery as a user walks it through the program: two snapshots taken in the live
// view are both in More > Media library > Snapshots, newest first, each opening as the picture
// that was saved; one saved to the photo album is there as the same picture; one deleted there is
// gone from the gallery and from the phone, the other stays.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "platform/media/ImageCodec.h"
#include "platform/ui/kit/Toolbar.h"
#include "playback/medialib/MediaLibViewController.h"
#include "playback/medialib/PixoraPhotoView.h"
#include "playback/medialib/PixoraViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using journey::JourneyRig;

std::shared_ptr<PixoraViewController> gallery(JourneyRig& rig) {
    return std::dynamic_pointer_cast<PixoraViewController>(rig.topScreen());
}

// Whether the gallery's page on show holds exactly the picture of that file.
bool shows(PixoraViewController& g, const std::string& file) {
    const int i = g.currentIndex();
    if (i < 0 || size_t(i) >= g.photoViews().size()) return false;
    const auto& shown = g.photoViews()[size_t(i)]->imageView().image();
    if (shown.empty()) return false;
    const rt::Image saved = rt::ImageCodec::decodeFile(file);
    return !saved.empty() && saved.width() == shown.pixels().width() && saved.height() == shown.pixels().height() &&
           ui::imageDifference(saved, shown.pixels(), 0) == 0.0;
}

void tapItem(JourneyRig& rig, PixoraViewController& g, int item) {
    ui::View* v = g.toolBar().viewForItem(item);
    ASSERT_TRUE(v) << "toolbar item " << item;
    rig.tap(*v);
    rig.driver().runUntilIdle();
}

} // namespace

TEST(GalleryJourney, SnapshotsFromTheLiveViewOpenInTheGalleryAndOneIsDeleted) {
    JourneyRig rig("gallery");
    // The photo album is where this home's settings put it.
    const char* pictures = std::getenv("XDG_PICTURES_DIR");
    const std::string keptPictures = pictures ? pictures : "";
    ::setenv("XDG_PICTURES_DIR", (rig.home() + "/Pictures").c_str(), 1);
    struct Restore {
        std::string value;
        bool had;
        ~Restore() { had ? (void)::setenv("XDG_PICTURES_DIR", value.c_str(), 1) : (void)::unsetenv("XDG_PICTURES_DIR"); }
    } restore{keptPictures, pictures != nullptr};
    rig.addRecorder("Recorder", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    // Two snapshots of a playing channel.
    ASSERT_TRUE(rig.tickChannels("Recorder", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    ASSERT_EQ(journey::waitForMovingPictures(rig, 1), 1u);
    for (int n = 1; n <= 2; ++n) {
        auto* snapshot = journey::button(rig, JourneyRig::text("tool_pic"));
        ASSERT_TRUE(snapshot);
        rig.tap(*snapshot);
        const auto said = rig.answer(10);
        ASSERT_EQ(rig.snapshots().size(), size_t(n));
        EXPECT_EQ(said, JourneyRig::savedIn("photoSavedIn", rig.snapshots().front()));
        if (n == 1) rig.shot("snapshot-saved");
    }
    auto files = rig.snapshots();
    auto* back = journey::button(rig, "back");
    ASSERT_TRUE(back);
    rig.tap(*back);
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveScreen(rig) == nullptr; }, 10));

    // More > Media library > Snapshots: two photos, the newest first, and it is the saved picture.
    rig.tab(3);
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("tab_media")));
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("photo")));
    auto g = gallery(rig);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->photoCount(), 2);
    std::sort(files.begin(), files.end(), std::greater<>());
    ASSERT_TRUE(rig.waitFor([&] { return shows(*g, files[0]); }, 10)) << files[0];
    EXPECT_TRUE(rig.find("1 of 2"));
    rig.shot("gallery-first");

    // The next one is the other snapshot.
    tapItem(rig, *g, PixoraViewController::kNextItem);
    EXPECT_EQ(g->currentIndex(), 1);
    ASSERT_TRUE(rig.waitFor([&] { return shows(*g, files[1]); }, 10)) << files[1];
    EXPECT_TRUE(rig.find("2 of 2"));

    // Saved to the photo album (the album folder of this home): the album holds the same picture.
    const std::string album = rig.home() + "/Pictures";
    tapItem(rig, *g, PixoraViewController::kSaveItem);
    EXPECT_EQ(rig.answer(10), JourneyRig::text("alertMsg26"));
    std::vector<std::string> saved;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(album, ec))
        if (e.path().extension() == ".png") saved.push_back(e.path().string());
    ASSERT_EQ(saved.size(), 1u) << "in " << album;
    const rt::Image inAlbum = rt::ImageCodec::decodeFile(saved[0]), original = rt::ImageCodec::decodeFile(files[1]);
    ASSERT_FALSE(inAlbum.empty());
    EXPECT_EQ(inAlbum.width(), original.width());
    EXPECT_EQ(inAlbum.height(), original.height());
    EXPECT_EQ(ui::imageDifference(inAlbum, original, 0), 0.0);

    // Deleted after the question: gone from the phone and from the gallery; the first stays.
    tapItem(rig, *g, PixoraViewController::kDeleteItem);
    ASSERT_EQ(rig.alertMessage(), JourneyRig::text("photoDel"));
    rig.shot("delete-question");
    rig.dismissAlert(1);
    EXPECT_EQ(rig.snapshots(), std::vector<std::string>{files[0]});
    EXPECT_FALSE(std::filesystem::exists(files[1]));
    EXPECT_EQ(g->photoCount(), 1);
    ASSERT_TRUE(rig.waitFor([&] { return shows(*g, files[0]); }, 10));
    EXPECT_TRUE(rig.find("1 of 1"));
    rig.shot("after-delete");

    // Opened again from the media library, the gallery lists the one left.
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("back")));
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("photo")));
    g = gallery(rig);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->photoCount(), 1);
    EXPECT_TRUE(rig.waitFor([&] { return shows(*g, files[0]); }, 10));
}

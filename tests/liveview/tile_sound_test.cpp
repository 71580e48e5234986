// The tile made in code (pan handler, numbered labels) and the alarm sound object.
#include "kry/BuildPaths.h"
#include "liveview/PlaySound.h"
#include "liveview/TileView.h"
#include "platform/runtime/Paths.h"
#include "platform/ui/Label.h"

#include <gtest/gtest.h>

TEST(TileView, MadeInCodeIsBlackWithAPanAndNumberedLabels) {
    auto a = TileView::initWithTarget([](ui::GestureRecognizer&) {});
    auto b = TileView::initWithTarget([](ui::GestureRecognizer&) {});
    EXPECT_EQ(a->backgroundColor(), ui::Color::black());
    ASSERT_EQ(a->gestureRecognizers().size(), 1u);
    EXPECT_EQ(a->gestureRecognizers()[0]->kind(), "pan");
    a->setTarget([](ui::GestureRecognizer&) {});
    EXPECT_EQ(a->gestureRecognizers().size(), 2u);
    auto labelOf = [](const TileView& t) { return std::dynamic_pointer_cast<ui::Label>(t.subviews().back()); };
    ASSERT_TRUE(labelOf(*a) && labelOf(*b));
    // One count for the whole process: the second tile's label follows the first's.
    EXPECT_EQ(std::stoi(labelOf(*b)->text()), std::stoi(labelOf(*a)->text()) + 1);
    EXPECT_EQ(labelOf(*a)->frame(), ui::Rect(90, 90, 30, 30));
}

TEST(PlaySound, TheAlarmFileLoadsAndAMissingOnePlaysNothing) {
    rt::Paths::setResourcesDir(std::string(KRY_BINARY_DIR) + "/resources");
    auto alarm = PlaySound::initForPlayingSoundEffectWith("alarm.wav");
    EXPECT_NE(alarm->soundID(), 0u);
    auto missing = PlaySound::initForPlayingSoundEffectWith("no-such-sound.wav");
    EXPECT_EQ(missing->soundID(), 0u);
    missing->play(); // nothing, and no failure
    EXPECT_EQ(PlaySound::initForPlayingVibrate()->soundID(), 4095u);
    rt::Paths::setResourcesDir("");
}

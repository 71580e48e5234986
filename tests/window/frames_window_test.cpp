// Whether a window manager tells windows' frames, asked of a real X server: with the window manager
// the tests use (openbox), it does; on a server without one, no frame will ever come (a window
// opening where it was is then placed at once rather than after waiting for its frame).
#include "support/XSession.h"

#include "platform/ui/X11Wait.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(WindowFrames, TheWindowManagerTellsFramesAndABareServerDoesNot) {
    for (const bool windowManager : {true, false}) {
        testsupport::XSession x;
        if (auto why = x.start(640, 480, windowManager)) GTEST_SKIP() << *why;
        setenv("DISPLAY", x.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Window* w = SDL_CreateWindow("frames", 0, 0, 100, 100, SDL_WINDOW_HIDDEN);
        ASSERT_TRUE(w) << SDL_GetError();
        EXPECT_EQ(ui::windowManagerTellsFrames(w), windowManager) << (windowManager ? "openbox" : "no window manager");
        SDL_DestroyWindow(w);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

} // namespace

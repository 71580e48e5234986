// How the program ends, as the composition root shows it in a window: closing the window is a
// normal end (status 0), after the background work; SIGTERM and SIGINT enter the background
// (status 1, background_exit_integration_test and program_wiring_ui_test).
#include "support/ShellTestHome.h"

#include "app/shell/AppContext.h"
#include "base/BackgroundExit.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/Display.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/Kit.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

TEST(WindowClose, ClosingTheWindowEndsTheProgramWithStatusZero) {
    ShellTestHome home;
    ui::registerKitClasses();
    auto& defaults = rt::UserDefaults::standard();
    defaults.setString("is_default", "false");
    defaults.setString("webaccloggedout", "0");
    defaults.setString("rendezvousHost", "127.0.0.1");
    defaults.setInteger("rendezvousPort", 9);
    defaults.synchronize();

    // A real window, on SDL's dummy video driver.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto window = ui::make<ui::Window>(ui::Screen::main());
    auto display = ui::Display::windowed(window, 1);
    if (!display) GTEST_SKIP() << "no SDL video: " << SDL_GetError();

    std::atomic<int> status{-1};
    int tasks = 0;
    {
        app::AppContext::Options o;
        o.window = window;
        o.exitProcess = [&](int s) { status = s; };
        std::string error;
        auto context = app::AppContext::wire(std::move(o), &error);
        ASSERT_TRUE(context) << error;
        ASSERT_TRUE(context->launch());
        context->showIn(*display, rt::RunLoop::main());
        BackgroundExit::shared().addTask([&] { ++tasks; });

        // The window's close button, as SDL reports it.
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&quit), 1);
        EXPECT_TRUE(rt::RunLoop::main().runUntil([&] { return status.load() != -1; }, std::chrono::seconds(30)));
        EXPECT_EQ(status.load(), app::AppContext::kWindowClosedStatus);
        EXPECT_EQ(status.load(), 0);
        EXPECT_EQ(tasks, 1) << "the background work ran first";
        display->detach();
    }
    display.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

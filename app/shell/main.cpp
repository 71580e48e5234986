// krymobile: the phone-sized client for video-surveillance recorders. Runs the start-up sequence
// of the application delegate and the main run loop, in a window or off screen.
#include "kry/BuildPaths.h"
#include "kry/Version.h"
#include "app/shell/AppDelegate.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/Make.h"
#include "base/BackgroundExit.h"
#include "app/shell/AppContext.h"
#include "app/shell/DesktopLayout.h"
#include "platform/audio/OpenALContext.h"
#include "platform/runtime/Allocator.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/SingleInstance.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/PushService.h"
#include "platform/ui/Display.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/TableView.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>


namespace {

// The text that --help prints; KRY_VERSION is pasted in at compile time, so it must expand to a
// string literal. The statuses it lists match the code below: 2 from badArgument (also used for an
// unreadable push file) and 1 for a refused start, an unusable data folder, a display that won't
// open or a failed wiring.
const char* kUsage =
    "krymobile " KRY_VERSION "\n"
    "usage: krymobile [--home DIR] [--screen short|tall] [--scale X] [--size WxH] [--headless]\n"
    "                 [--screenshot FILE] [--push FILE] [--verbose] [--first-screen] [--version]\n"
    "\n"
    "  --home DIR         the data folder (default: $KRYMOBILE_HOME, else $XDG_DATA_HOME/krymobile)\n"
    "  --screen short     a 320x480 point phone screen; tall (the default) is 320x568\n"
    "  --scale X          pixels per point of the window, 1 to 4, decimals allowed (such as 1.5);\n"
    "                     default: the largest that fits the screen (2 off screen)\n"
    "  --size WxH         the window's size in pixels, such as 1280x800 (off screen: the picture's);\n"
    "                     default: the phone's screen at its scale, or where the window was last\n"
    "  --headless         draw off screen; without it (or --screenshot) a display that can't be\n"
    "                     opened is an error\n"
    "  --screenshot FILE  draw off screen, save a PNG of the window once start-up has settled, print\n"
    "                     its path and end\n"
    "  --push FILE        start as if opened from the alarm push in FILE (a JSON payload): the\n"
    "                     Event tab opens on its device\n"
    "  --verbose          write the device library's diagnostics to stderr (also: KRY_VERBOSE=1)\n"
    "  --first-screen     once the first screen is drawn, print \"first screen N ms cpu C ms size WxH\"\n"
    "                     (N: the time since the program's own code began; C: the CPU time the\n"
    "                     process has used since it was started, every thread; WxH: the window's\n"
    "                     pixels) and end: for timing the start-up\n"
    "  --version          print the version and end\n"
    "  -h, --help         this text\n"
    "\n"
    "In the window: F11 fullscreen (Escape leaves it), Ctrl+Q quit, Ctrl+arrow keys turn the screen\n"
    "(portrait, landscape).\n"
    "The window can be resized and maximised, and opens where it was last (per data folder).\n"
    "\n"
    "Closing the window or Ctrl+Q ends the program (status 0); so do SIGTERM and SIGINT (status\n"
    "1). One program runs on a data folder at a time: a second start brings the running one's\n"
    "window forward, or says why it can't, and ends. A start that is refused ends with status 1,\n"
    "a bad argument with status 2.\n";

// A bad argument: one line on stderr that says what and where to look, and status 2.
int badArgument(const std::string& what) {
    std::fprintf(stderr, "krymobile: %s (see krymobile --help)\n", what.c_str());
    // Every argument error ends with status 2, which keeps it apart from the 1 of a refused start.
    return 2;
}

// How long the program lets start-up work (logins, first pictures) run before a screenshot.
constexpr auto kSettleTime = std::chrono::seconds(4);

// Takes both "--push FILE" and "--push=FILE", and the last one wins: "--push=a.json --push b.json"
// gives "b.json". 7 is the length of "--push=". A trailing "--push" with no value is skipped here,
// but main has already refused that case.
std::optional<std::string> pushFileFromArguments(const std::vector<std::string>& args) {
    std::optional<std::string> file;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--push" && i + 1 < args.size()) file = args[++i];
        else if (args[i].rfind("--push=", 0) == 0) file = args[i].substr(7);
    }
    return file;
}

// The payload of a push file: one JSON object, at most the size the push service accepts.
std::optional<nlohmann::json> readPushPayload(const std::string& path, std::string* why) {
    // Binary mode reads the bytes as they are; the JSON parser works on the raw text.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot read the push file " + path;
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is checked before parsing, so an oversized file is refused even when it holds valid
    // JSON.
    if (text.size() > svc::PushService::kMaxPayload) {
        *why = "the push file " + path + " is too large";
        return std::nullopt;
    }
    // With no callback and exceptions off, malformed text gives a discarded value instead of
    // throwing. An array or a number parses without error but is refused by the is_object test.
    auto payload = nlohmann::json::parse(text, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
        *why = "the push file " + path + " holds no JSON object";
        return std::nullopt;
    }
    return payload;
}

} // namespace

int main(int argc, char** argv) {
    // Taken before anything else, so the N of --first-screen counts from the program's first line.
    const auto started = std::chrono::steady_clock::now();
    rt::keepLargeBlocksOutOfPools();
    rt::startHeapInLargePages();
    std::vector<std::string> args(argv + 1, argv + argc);
    // This pass only checks the arguments; each reader further down parses its own options. It
    // stops at the first problem, so "--bogus --help" ends with status 2, not the help. A
    // value-taking option skips its value unchecked: in "--home --headless", "--headless" becomes
    // the folder.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs("krymobile " KRY_VERSION "\n", stdout);
            return 0;
        }
        bool takesValue = a == "--home" || a == "--screen" || a == "--scale" || a == "--size" || a == "--screenshot" ||
                          a == "--push";
        // The "--name=value" forms carry their value, so they never consume the next argument.
        bool known = takesValue || a == "--headless" || a == "--verbose" || a == "--first-screen" || a.rfind("--home=", 0) == 0 ||
                     a.rfind("--screen=", 0) == 0 || a.rfind("--scale=", 0) == 0 || a.rfind("--size=", 0) == 0 ||
                     a.rfind("--screenshot=", 0) == 0 || a.rfind("--push=", 0) == 0;
        if (!known) return badArgument("unknown argument " + a);
        if (takesValue) {
            // A value can only be missing at the end, because any following word is taken as the
            // value.
            if (i + 1 >= args.size()) return badArgument(a + " needs a value");
            ++i;
        }
    }
    // The device library gets the whole list; --verbose also turns on the audio library's
    // diagnostics on the next line.
    qxkry::configureLog(args);
    if (std::find(args.begin(), args.end(), "--verbose") != args.end()) audio::setLibraryDiagnostics(true);
    std::string error;
    // Parses the display options. A value it rejects is reported as a bad argument, with status 2.
    auto options = ui::DisplayOptions::fromArguments(args, &error);
    if (!options) return badArgument(error);
    // The chosen home is set before ensureHomeLayout, so the folder that is checked and locked
    // below is the one asked for.
    if (auto home = rt::Paths::homeFromArguments(args)) rt::Paths::setHome(*home);
    if (!rt::Paths::ensureHomeLayout()) {
        std::fprintf(stderr, "krymobile: cannot use the data folder %s\n", rt::Paths::home().c_str());
        return 1;
    }
    // One program per data folder: a second start asks the running one to bring its window
    // forward and ends (a screenshot or timing run only ends: it has nothing to show).
    const bool oneShot = !options->screenshot.empty() ||
                         std::find(args.begin(), args.end(), "--first-screen") != args.end();
    auto instance = rt::SingleInstance::claim(rt::Paths::home(), !oneShot);
    // Any outcome other than First ends the program. Raised (the running program brought its
    // window forward) gives 0; every other outcome gives 1.
    if (instance.outcome != rt::SingleInstance::Outcome::First) {
        std::fprintf(stderr, "krymobile: %s\n", instance.message.c_str());
        return instance.outcome == rt::SingleInstance::Outcome::Raised ? 0 : 1;
    }

    // A build folder holds only the generated resources (the database templates) beside the
    // program; the texts, layouts and pictures then come from the source tree.
    if (!rt::Files::isDirectory(rt::Files::join(rt::Paths::resources(), "strings"))) {
        // The source tree is switched to only when it actually holds a strings folder; otherwise
        // the resources folder stays as it was.
        std::string source = rt::Files::join(KRY_SOURCE_DIR, "resources");
        if (*KRY_SOURCE_DIR && rt::Files::isDirectory(rt::Files::join(source, "strings")))
            rt::Paths::setResourcesDir(source);
    }

    // The screen must be set before the window, which is built for Screen::main().
    ui::Screen::setMain(options->screen);
    ui::registerKitClasses();
    // Kit classes are registered first, before this first UI object is made.
    auto window = ui::make<ui::Window>(ui::Screen::main());
    // The window opens where it was last on this data folder (its size, place, maximised state).
    options->placeKey = "main";
    // The first start on a data folder, with neither a size nor a scale asked for, opens maximised
    // where the monitor has room for the stage beside the phone screens: a desktop gets its wall.
    const bool firstPlace = !options->size && !options->scale &&
                            !rt::UserDefaults::standard().hasKey("windowPlace." + options->placeKey);
    // Opening can fail with no message; a generic one is printed then.
    std::string displayError;
    auto display = ui::Display::open(window, *options, &displayError);
    if (!display) {
        std::fprintf(stderr, "krymobile: %s\n", displayError.empty() ? "no display could be opened" : displayError.c_str());
        return 1;
    }
    // Maximising needs a real window and a known usable area where paneLayout reports room for the
    // desktop layout. Headless or unknown sizes keep the default place.
    if (firstPlace && display->isWindowed())
        if (auto area = display->usableSize(); area && app::paneLayout(*area, ui::Screen::main().size()).desktop)
            display->maximize();
    // A later start on the same data folder calls this to raise the window; whether the display is
    // windowed is passed along with it.
    instance.instance->serve(display->isWindowed(), [d = display.get()] { d->raise(); });
    // The start's heap settings end with its first frame.
    display->on_drawn = [] { rt::endStartHeap(); };

    // The alarm push the program was opened from, if any.
    AppDelegate::LaunchOptions launchOptions;
    // The push file is read only after the instance claim and the display opening. A bad file
    // still ends with status 2, but only after a window has opened.
    if (auto pushFile = pushFileFromArguments(args)) {
        std::string why;
        // The reason is filled in only on failure, and it is printed as-is.
        launchOptions.remoteNotification = readPushPayload(*pushFile, &why);
        if (!launchOptions.remoteNotification) {
            std::fprintf(stderr, "krymobile: %s\n", why.c_str());
            return 2;
        }
    }

    app::AppContext::Options wiring;
    wiring.window = window;
    wiring.services = app::platformServices();
    std::string wiringError;
    // Wiring takes the window and the platform services; on failure the reason is printed and the
    // program ends with 1.
    auto context = app::AppContext::wire(std::move(wiring), &wiringError);
    if (!context) {
        std::fprintf(stderr, "krymobile: %s\n", wiringError.c_str());
        return 1;
    }
    AppDelegate& app = context->appDelegate();

    auto& loop = rt::RunLoop::main();
    // SIGTERM and SIGINT run the delegate's background step.
    BackgroundExit::shared().installSignalHandlers([&app] { app.applicationDidEnterBackground(); });
    // The context is attached to the display and the run loop before launch gets the push options.
    context->showIn(*display, loop);

    context->launch(launchOptions);

    // This replaces the on_drawn set above but still ends the start heap. drawn lives on this
    // stack, so the handler is cleared before the block returns.
    if (std::find(args.begin(), args.end(), "--first-screen") != args.end()) {
        bool drawn = false;
        display->on_drawn = [&drawn] {
            rt::endStartHeap();
            drawn = true;
        };
        // Waits at most kSettleTime for the first frame. If nothing was drawn by then, the program
        // reports it and ends with 1.
        loop.runUntil([&] { return drawn; }, kSettleTime);
        display->on_drawn = nullptr;
        if (!drawn) {
            std::fprintf(stderr, "krymobile: nothing was drawn\n");
            app.applicationDidEnterBackground();
            return 1;
        }
        // N is wall time since started. C is process CPU time in milliseconds: 1 s plus
        // 250,000,000 ns gives 1250.0.
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        std::printf("first screen %.1f ms cpu %.1f ms size %dx%d\n", ms, double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6,
                    display->canvas().pixelWidth(), display->canvas().pixelHeight());
        std::fflush(stdout);
        // The delegate ends the process with status 0; the return is reached only if it does not.
        app.endProcess(0);
        return 0;
    }

    if (!options->screenshot.empty()) {
        // The condition turns true only at the deadline, so the loop always runs the full
        // kSettleTime; the extra second is just the loop's outer bound.
        auto until = std::chrono::steady_clock::now() + kSettleTime;
        loop.runUntil([&] { return std::chrono::steady_clock::now() >= until; }, kSettleTime + std::chrono::seconds(1));
        if (!display->screenshot(options->screenshot)) {
            std::fprintf(stderr, "krymobile: could not write %s\n", options->screenshot.c_str());
            app.applicationDidEnterBackground();
            return 1;
        }
        std::printf("screenshot %s\n", options->screenshot.c_str());
        std::fflush(stdout);
        app.endProcess(0);
        return 0;
    }
    // Headless without a screenshot has no window to close, so only a signal ends the run.
    if (!display->isWindowed())
        std::fprintf(stderr, "krymobile: no window (headless); SIGTERM or SIGINT ends the program\n");
    // run returns when the window is closed or Ctrl+Q is pressed; the background step then runs
    // before status 0.
    loop.run();
    app.applicationDidEnterBackground();
    return 0;
}

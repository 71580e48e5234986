/* trivial_sdl: the least a program does to show a first frame with SDL, as the reference for the
 * program's start-up (bench_startup runs both side by side). It opens a window of the given size
 * with the SDL settings the program's window uses (the video drivers that show a window, the
 * framebuffer hint, an accelerated renderer with target textures, else the software one, text
 * input on), clears and presents one frame, prints "first screen N ms cpu C ms size WxH" (the time
 * since main began, the CPU time the process has used since it was started, the frame's size) and
 * ends, as `krymobile --first-screen` does. With --headless it draws the frame off screen
 * instead, into a surface of that size through SDL's software renderer, as the program's off-screen
 * display does.
 *
 * usage: trivial_sdl [--size WxH] [--headless]   (default 640x1136, the tall screen at scale 2)
 */
#include <SDL2/SDL.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double msSince(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) * 1000.0 + (double)(now.tv_nsec - start->tv_nsec) / 1e6;
}

static int drawHeadless(int w, int h) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : NULL;
    if (!renderer) return 0;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    return 1;
}

/* Only the drivers that show a window, unless the environment names one (as the program does). */
static void chooseVideoDrivers(void) {
    const char* requested = getenv("SDL_VIDEODRIVER");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    char drivers[256] = "";
    int i;
    if (requested && *requested) return;
    for (i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* name = SDL_GetVideoDriver(i);
        if (!strcmp(name, "offscreen") || !strcmp(name, "dummy") || !strcmp(name, "evdev")) continue;
        if (!strcmp(name, "wayland") && !(wayland && *wayland)) continue;
        if (strlen(drivers) + strlen(name) + 2 > sizeof drivers) break;
        if (*drivers) strcat(drivers, ",");
        strcat(drivers, name);
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
}

static int drawWindow(int w, int h) {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Event e;
    chooseVideoDrivers();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
    window = SDL_CreateWindow("trivial_sdl", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
    if (!window) return 0;
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) return 0;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_StartTextInput();
    while (SDL_PollEvent(&e)) {
    }
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    return 1;
}

int main(int argc, char** argv) {
    struct timespec start, cpu;
    int w = 640, h = 1136, headless = 0, i;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--headless")) {
            headless = 1;
        } else if (!strcmp(argv[i], "--size") && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 8192 || h > 8192) {
                fprintf(stderr, "trivial_sdl: --size takes WxH, each 1 to 8192\n");
                return 2;
            }
        } else {
            fprintf(stderr, "usage: trivial_sdl [--size WxH] [--headless]\n");
            return 2;
        }
    }
    if (!(headless ? drawHeadless(w, h) : drawWindow(w, h))) {
        fprintf(stderr, "trivial_sdl: %s\n", SDL_GetError());
        return 1;
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    printf("first screen %.1f ms cpu %.1f ms size %dx%d\n", msSince(&start),
           (double)cpu.tv_sec * 1000.0 + (double)cpu.tv_nsec / 1e6, w, h);
    fflush(stdout);
    _Exit(0);
}

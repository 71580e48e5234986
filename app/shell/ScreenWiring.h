// Connects the shell to the screens the other layers own: the makers of ScreenDirectory, and the
// one facade event adapter that every screen subscribes to. The program calls wireScreens() once
// before launching; tests that build the shell without it get the shell's stand-ins.
#pragma once

#include "app/shell/AppServices.h"
#include "app/shell/FacadeEvents.h"

#include <memory>

namespace app {

// The adapter of the process-wide facade, made on first use (which creates the facade).
std::shared_ptr<FacadeEvents> sharedFacadeEvents();

// Sets the makers of ScreenDirectory::shared() to the real screens.
void wireScreens();

// The platform's push and sharing services as the shell uses them: pushes and the push token reach
// the application delegate (AppDelegate::shareAppDelegate()) on the main thread.
AppServices platformServices();

} // namespace app

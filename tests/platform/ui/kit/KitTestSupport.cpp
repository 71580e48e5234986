/*
 * Saves a screenshot of the driver's window under the build tree for people to inspect, and
 * returns its path.
 */
#include "kry/BuildPaths.h"
#include "KitTestSupport.h"

#include <filesystem>

namespace kittest {

std::string saveShot(ui::TestDriver& driver, const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(KRY_BINARY_DIR) / "screenshots" / "kit";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string path = (dir / (name + ".png")).string();
    // Let queued work run first so the picture shows the settled screen.
    driver.runUntilIdle();
    return driver.screenshot(path) ? path : std::string();
}

}  // namespace kittest

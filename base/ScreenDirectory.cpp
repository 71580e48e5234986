/*
 * Returns the one process-wide directory, made on first call.
 */
#include "base/ScreenDirectory.h"

ScreenDirectory& ScreenDirectory::shared() {
    static ScreenDirectory directory;
    return directory;
}

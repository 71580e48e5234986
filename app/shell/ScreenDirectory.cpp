/*
 * A single directory for the whole process, made on the first call.
 */
#include "app/shell/ScreenDirectory.h"

ScreenDirectory& ScreenDirectory::shared() {
    static ScreenDirectory directory;
    return directory;
}

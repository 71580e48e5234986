#include "app/shell/DatabaseTemplates.h"

#include "platform/runtime/Files.h"

#include <algorithm>
#include <cstring>

namespace app {

namespace {

// A database file's header: its first 100 bytes, the change counter at 24, big-endian.
constexpr size_t kHeaderBytes = 100;
constexpr char kMagic[] = "SQLite format 3"; // with its terminating zero: 16 bytes
constexpr size_t kChangeCounterAt = 24;
// The templates are a few pages each; a copy's size is checked against the template's first.
constexpr size_t kLargestTemplate = size_t(16) << 20;

bool allZero(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

} // namespace

bool isCutShortCopy(const std::string& copy, const std::string& templ) {
    for (const char* suffix : {"-journal", "-wal"})
        if (rt::Files::exists(copy + suffix)) return false;
    const auto original = rt::Files::readFile(templ, kLargestTemplate);
    if (!original || original->size() < kHeaderBytes || original->compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0)
        return false;
    const auto bytes = rt::Files::readFile(copy, original->size());
    if (!bytes) return false; // unreadable, or larger than the template: not a copy of it
    // Nothing but zeros (an empty file included): no database, nothing of anyone's.
    if (allZero(*bytes)) return true;
    if (bytes->size() < kHeaderBytes || bytes->compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) return false;
    // Written by SQLite since the copy: whole on disk, the user's.
    if (std::memcmp(bytes->data() + kChangeCounterAt, original->data() + kChangeCounterAt, 4) != 0) return false;
    return *bytes != *original;
}

} // namespace app

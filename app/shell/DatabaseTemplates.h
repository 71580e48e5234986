// The six database files start as copies of their templates, made without waiting for the disk
// (a first start writes six files before its first screen). Such a copy that a crash of the system
// cut short (zero length, shorter than the template, zero-filled) is recognised at the next start
// and made again, as a missing one is: SQLite has not written to it since the copy (its change
// counter is still the template's), so it holds nothing of the user's. A file SQLite wrote to was
// flushed to disk whole by that write and is never taken for one.
#pragma once

#include <string>

namespace app {

// Whether `copy` is such a cut-short copy of the template `templ`. A file beside a journal of
// SQLite's (a write it will finish or roll back), a file that is not the template's database, and
// one whose bytes can't be read are not.
bool isCutShortCopy(const std::string& copy, const std::string& templ);

} // namespace app

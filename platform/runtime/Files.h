// File helpers of the file manager: plain POSIX calls with plain answers (true/false, empty on
// error). writeAtomic() writes a temporary file in the target's folder, flushes it to disk (unless
// asked not to wait for it) and renames it over the target, so a reader (or a crash) sees either
// the old or the new file. A writer may hand it a commit step (Commit) that decides, with the
// temporary file complete, whether the rename happens.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

class Files {
public:
    static bool exists(const std::string& path); // anything, links followed
    static bool isDirectory(const std::string& path);
    static bool isRegularFile(const std::string& path);
    // Creates the folder and any missing parents; true when it exists as a folder afterwards.
    static bool createDirectories(const std::string& path, mode_t mode = 0755);
    // Entry names (not paths) in the order the directory yields them, without "." and "..".
    static std::vector<std::string> list(const std::string& path);
    // Removes a file or a whole folder tree (symbolic links are removed, never followed).
    // True when nothing is left at the path.
    static bool removeRecursive(const std::string& path);
    // Whether writeAtomic and copyFile wait until the disk holds the file. Without, the file is
    // whole and in place at once for every reader, but a crash of the system (not of the program)
    // soon after may leave it missing, short or zero-filled: for files the program can make again.
    enum class Sync { Durable, Unsynced };
    // Called by writeAtomic with the target's path once the temporary file is complete, before the
    // rename: false abandons the write there, leaving the temporary file behind, as a crash at that
    // moment would. The writers that keep a file (user defaults, the keychain's file) take one and
    // hand it on; none: every write commits.
    using Commit = std::function<bool(const std::string& path)>;
    // Copies a regular file's bytes to `to` atomically; refuses when `to` exists unless overwrite.
    static bool copyFile(const std::string& from, const std::string& to, bool overwrite = false,
                         Sync sync = Sync::Durable);
    static bool writeAtomic(const std::string& path, std::string_view data, mode_t mode = 0644,
                            Sync sync = Sync::Durable, const Commit& commit = {});
    // The whole file, or nothing when it cannot be read or is larger than maxBytes.
    static std::optional<std::string> readFile(const std::string& path, size_t maxBytes = 256u << 20);

    static std::string join(const std::string& dir, const std::string& name);
    static std::string lastComponent(const std::string& path);
    static std::string extension(const std::string& path); // "png" of "a/b.png", "" without one
    static std::string parent(const std::string& path);
};

} // namespace rt

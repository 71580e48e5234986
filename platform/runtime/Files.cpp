/*
 * Wraps POSIX file calls for the file manager: stat-based checks, recursive creation and removal,
 * whole-file reads with a size cap, and atomic writes. An atomic write goes to a temporary sibling
 * file that is then renamed over the target. The path helpers work on strings only and trim
 * trailing slashes before splitting. copyFile is built on readFile and writeAtomic. writeAtomic
 * uses parent, lastComponent and join to put its temporary file in the target's folder, so the
 * rename never crosses file systems.
 */
#include "platform/runtime/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rt {

namespace {

// write() may write fewer bytes than asked or be interrupted by a signal, so the loop advances by
// what was written and retries on EINTR.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

void syncFolder(const std::string& dir) {
    // An empty parent stands for the current folder. Calling fsync on the folder makes the rename
    // itself reach the disk.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool Files::exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool Files::isDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Files::isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Files::createDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    std::string p = path;
    // Trailing slashes are trimmed so that "a/b/" has the parent "a" rather than "a/b".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::string par = parent(p);
    // The recursion climbs until it reaches a parent that exists. The par != p test stops it at
    // "/", whose parent is "/" itself.
    if (!par.empty() && par != p && !isDirectory(par) && !createDirectories(par, mode)) return false;
    // EEXIST is accepted because another process may create the folder at the same moment. The
    // final isDirectory() check rejects a non-folder that already holds the name.
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return false;
    return isDirectory(p);
}

std::vector<std::string> Files::list(const std::string& path) {
    std::vector<std::string> out;
    DIR* d = ::opendir(path.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        out.push_back(std::move(n));
    }
    ::closedir(d);
    return out;
}

bool Files::removeRecursive(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    // lstat does not follow links, so a link is removed rather than its target. A path that is
    // already missing counts as success.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        // Failures on children are not returned here. If any child remains, rmdir() fails on the
        // non-empty folder, so the result still shows them.
        for (auto& n : list(path))
            removeRecursive(join(path, n));
        if (::rmdir(path.c_str()) != 0) return false;
    } else if (::unlink(path.c_str()) != 0) {
        return false;
    }
    return true;
}

bool Files::copyFile(const std::string& from, const std::string& to, bool overwrite, Sync sync) {
    if (!isRegularFile(from)) return false;
    if (!overwrite && exists(to)) return false;
    // Sources larger than 2^34 bytes are refused, because readFile returns nothing above that
    // limit.
    auto data = readFile(from, size_t(1) << 34);
    if (!data) return false;
    struct stat st;
    // Only the permission bits are copied. If the second stat fails, the copy gets 0644.
    mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    return writeAtomic(to, *data, mode, sync);
}

bool Files::writeAtomic(const std::string& path, std::string_view data, mode_t mode, Sync sync, const Commit& commit) {
    if (path.empty() || isDirectory(path)) return false;
    std::string dir = parent(path);
    // For example, "/d/a.txt" gives the template "/d/.a.txt.tmp-XXXXXX". The leading dot keeps the
    // entry hidden in ordinary listings.
    std::string name(1, '.');
    name.append(lastComponent(path)).append(".tmp-XXXXXX");
    std::string tmpl = join(dir.empty() ? "." : dir, name);
    // mkostemp overwrites the X's in its argument, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC); // created with mode 0600
    if (fd < 0) return false;
    std::string tmp(buf.data());
    // fchmod is needed because mkostemp creates the file as 0600; the rename then carries the
    // requested mode to the target.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data.data(), data.size()) &&
              (sync == Sync::Unsynced || ::fsync(fd) == 0);
    // close() runs even after a failure so the descriptor is not leaked. Its result counts because
    // a write error can first appear at close.
    ok = (::close(fd) == 0) && ok;
    if (ok && commit && !commit(path)) return false; // not committed: the temporary file stays
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Only Durable makes the rename itself reach the disk; Unsynced skips both fsync calls.
    if (sync == Sync::Durable) syncFolder(dir);
    return true;
}

std::optional<std::string> Files::readFile(const std::string& path, size_t maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // fstat runs on the open descriptor, so the type and size checks apply to the very file being
    // read. An oversized file is refused before any read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    out.reserve(size_t(st.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        // The limit is checked again while reading, because the file can grow after fstat.
        if (out.size() + size_t(r) > maxBytes) {
            ::close(fd);
            return std::nullopt;
        }
        out.append(chunk, size_t(r));
    }
    ::close(fd);
    return out;
}

std::string Files::join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (name.empty()) return dir;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string Files::lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto pos = p.rfind('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

std::string Files::extension(const std::string& path) {
    std::string name = lastComponent(path);
    auto pos = name.rfind('.');
    // A dot at position 0, as in ".profile", marks a hidden name, not an extension.
    if (pos == std::string::npos || pos == 0) return "";
    return name.substr(pos + 1);
}

std::string Files::parent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto pos = p.rfind('/');
    if (pos == std::string::npos) return "";
    // A path directly under the root, such as "/a", has the parent "/".
    if (pos == 0) return "/";
    return p.substr(0, pos);
}

} // namespace rt

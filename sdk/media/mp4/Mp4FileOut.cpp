/*
 * Writes a file through one buffer whose first byte lies at file offset buf_pos_, so the logical
 * position is buf_pos_ plus fill_. Small writes gather in the buffer, and a write at least as
 * large as the buffer goes straight to disk. Patches and rewinds change the buffer where their
 * offset lies in it, and the disk otherwise. Every disk write names its offset with pwrite, so
 * after a rewind below the flushed part, later writes land over the old bytes and close cuts the
 * file at the final position.
 */
#include "sdk/media/mp4/Mp4FileOut.h"

#include "sdk/base/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mp4w {

FileOut::~FileOut() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileOut::open(const std::string& path, size_t buffer_size) {
    if (fd_ >= 0) close();
    failed_ = false;
    errno_ = 0;
    fill_ = 0;
    buf_pos_ = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        errno_ = errno;
        return false;
    }
    buf_.assign(std::max<size_t>(buffer_size, 64), 0);
    return true;
}

// pwrite may write fewer bytes than asked, so this loops. EINTR retries, a return of 0 is recorded
// as ENOSPC, and any other failure sets failed_, which stops further writing.
void FileOut::pwrite_all(const uint8_t* p, size_t n, uint64_t at) {
    while (n > 0 && !failed_) {
        ssize_t w = ::pwrite(fd_, p, n, off_t(at));
        if (w < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            errno_ = errno;
            return;
        }
        if (w == 0) {
            failed_ = true;
            errno_ = ENOSPC;
            return;
        }
        p += w;
        n -= size_t(w);
        at += uint64_t(w);
    }
}

void FileOut::flush() {
    if (fill_ > 0) pwrite_all(buf_.data(), fill_, buf_pos_);
    // buf_pos_ advances even when the write failed, so pos() still counts every byte handed in.
    buf_pos_ += fill_;
    fill_ = 0;
}

void FileOut::write(const void* data, size_t len) {
    if (fd_ < 0 || failed_) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The buffer is flushed first so the bytes keep their file order: with a 64-byte buffer, fill_
    // 10 and len 100, the 10 buffered bytes go to buf_pos_ and the 100 to buf_pos_ + 10.
    if (len >= buf_.size()) {
        flush();
        pwrite_all(p, len, buf_pos_);
        buf_pos_ += len;
        return;
    }
    if (fill_ + len > buf_.size()) flush();
    std::memcpy(buf_.data() + fill_, p, len);
    fill_ += len;
}

void FileOut::write_be32(uint32_t v) {
    uint8_t b[4];
    kry::put_be32(b, v);
    write(b, 4);
}

void FileOut::patch_be32(uint64_t offset, uint32_t v) {
    // A patch must lie wholly within bytes already written.
    if (fd_ < 0 || failed_ || offset + 4 > pos()) return;
    uint8_t b[4];
    kry::put_be32(b, v);
    for (int i = 0; i < 4; ++i) {
        uint64_t at = offset + uint64_t(i);
        if (at >= buf_pos_) {
            buf_[size_t(at - buf_pos_)] = b[i];
        } else {
            // Bytes already on disk: write those in one go.
            int n = 1;
            // Counts the patch bytes that are already on disk. With buf_pos_ = offset + 2, bytes 0
            // and 1 go out in one pwrite and bytes 2 and 3 into the buffer.
            while (i + n < 4 && at + uint64_t(n) < buf_pos_)
                ++n;
            pwrite_all(b + i, size_t(n), at);
            i += n - 1;
        }
    }
}

void FileOut::rewind(uint64_t offset) {
    if (fd_ < 0 || failed_ || offset > pos()) return;
    // Inside the buffer, shrinking fill_ is enough. Below it, the flushed bytes stay on disk and
    // buf_pos_ moves back so they get overwritten.
    if (offset >= buf_pos_) {
        fill_ = size_t(offset - buf_pos_);
    } else {
        flush();
        buf_pos_ = offset;
    }
}

bool FileOut::close() {
    if (fd_ < 0) return false;
    flush();
    // This cuts off what a rewind left beyond the final position.
    if (!failed_ && ::ftruncate(fd_, off_t(buf_pos_)) != 0) {
        // Devices and pipes cannot be cut; a regular file can.
        if (errno != EINVAL) {
            failed_ = true;
            errno_ = errno;
        }
    }
    // The error from close is recorded only when nothing failed before, so the first error is the
    // one kept.
    if (::close(fd_) != 0 && !failed_) {
        failed_ = true;
        errno_ = errno;
    }
    fd_ = -1;
    buf_.clear();
    buf_.shrink_to_fit();
    return !failed_;
}

} // namespace mp4w

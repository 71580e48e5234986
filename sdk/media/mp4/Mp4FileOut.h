// Buffered file output with a logical write position, patching of bytes already written (in the
// buffer or on disk) and rewinding, for MP4 files whose sizes are known only after their contents.
// The first failure of the system sticks: later writes do nothing and close() reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4w {

class FileOut {
public:
    FileOut() = default;
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;
    ~FileOut();

    // Creates (or truncates) the file. buffer_size is the write buffer (at least 64 bytes).
    bool open(const std::string& path, size_t buffer_size);
    bool is_open() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    int error() const { return errno_; }

    uint64_t pos() const { return buf_pos_ + fill_; }
    void write(const void* data, size_t len);
    void write_be32(uint32_t v);
    // Overwrites 4 bytes at an offset below pos().
    void patch_be32(uint64_t offset, uint32_t v);
    // Moves the write position back to an offset below pos(); what followed is discarded.
    void rewind(uint64_t offset);
    // Writes out the buffer, cuts the file at pos() and closes it; false when anything failed.
    bool close();

private:
    void flush();
    void pwrite_all(const uint8_t* p, size_t n, uint64_t at);

    int fd_ = -1;
    std::vector<uint8_t> buf_;
    size_t fill_ = 0;
    uint64_t buf_pos_ = 0; // file offset of buf_[0]
    bool failed_ = false;
    int errno_ = 0;
};

} // namespace mp4w

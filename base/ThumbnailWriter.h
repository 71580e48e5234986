// base::ThumbnailWriter: the program's writer of thumbnails handed over to be written in the
// background (a live player's last pictures as it leaves), so that whoever hands them over never
// waits for picture files. The composition root makes one and hands it to the live players.
//
// Hand-overs are written one at a time in the order they came, on a global-queue block that ends
// when none is left: a channel left twice in a row ends with the later picture, and the exit's wait
// for the global queue covers the writing too. Each hand-over is also a task of the program's exit
// (BackgroundExit), which waits for its files (kExitWait at most, so that a disk that no longer
// answers cannot hold the exit) and leaves the list by itself once they are written. Once a
// hand-over's files are written, ThumbnailManager::kThumbnailsWritten is posted on the main queue
// with their paths.
//
// The writing holds only the pictures (images share their pixels): whoever handed them over may go
// meanwhile. Any thread.
#pragma once

#include "platform/media/Image.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class BackgroundExit;

namespace base {

class ThumbnailWriter : public std::enable_shared_from_this<ThumbnailWriter> {
public:
    // A picture and the channel whose thumbnail it becomes: channel `channel` of device row `row`
    // of the device list (cloud or local).
    struct Item {
        rt::Image picture;
        int row = 0;
        int channel = 0;
        bool cloudList = false;
    };
    // Writes one thumbnail, answering its path (nothing when it was not written).
    using Write = std::function<std::optional<std::string>(const rt::Image& picture, int row, int channel,
                                                           bool cloudList)>;

    static constexpr std::chrono::seconds kExitWait{10};

    // exit: the program's list of work for its end (none: nothing waits for the files). write:
    // empty, ThumbnailManager::writeImage (a test's writer may be slow or wait).
    static std::shared_ptr<ThumbnailWriter> make(BackgroundExit* exit, Write write = {});
    ThumbnailWriter(const ThumbnailWriter&) = delete;
    ThumbnailWriter& operator=(const ThumbnailWriter&) = delete;

    // Returns at once; the pictures are written after those handed over before. Nothing to write
    // (no item, or only items without a picture or a row): nothing happens and nothing is posted.
    void add(std::vector<Item> items);
    // Waits, for `limit` at most, until every picture handed over so far is written (or failed);
    // whether they all were. For an owner that ends what the files belong to (a test's home).
    bool waitIdle(std::chrono::milliseconds limit);

private:
    struct Batch;
    ThumbnailWriter(BackgroundExit* exit, Write write);
    void drain();

    BackgroundExit* const m_exit;
    const Write m_write;
    std::mutex m_mu;
    std::deque<std::shared_ptr<Batch>> m_batches;
    bool m_draining = false;
    std::condition_variable m_idle; // the drain ended with nothing left
};

} // namespace base

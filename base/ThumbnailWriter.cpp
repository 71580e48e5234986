/*
 * Queues batches of thumbnails and writes them on a background queue, with one drain loop at a
 * time. Each batch registers an exit task that waits for it, and the paths written are announced
 * on the main queue. add starts a drain only when none is running, and waitIdle blocks until the
 * queue is empty and the drain has stopped.
 */
#include "base/ThumbnailWriter.h"

#include "base/BackgroundExit.h"
#include "base/stores/MediaFileStores.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

namespace base {

// One hand-over: its pictures, and whoever waits for them (the program's exit), woken when they
// have been written or have failed.
struct ThumbnailWriter::Batch {
    std::vector<Item> items;
    BackgroundExit::TaskId exitTask = 0;

    std::mutex mu;
    std::condition_variable cv;
    bool done = false;

    void waitDone() {
        std::unique_lock<std::mutex> lock(mu);
        // The wait is bounded by kExitWait, so the exit waits at most that long even if the batch
        // never finishes.
        cv.wait_for(lock, kExitWait, [&] { return done; });
    }
    void setDone() {
        {
            std::lock_guard<std::mutex> lock(mu);
            done = true;
        }
        cv.notify_all();
    }
};

std::shared_ptr<ThumbnailWriter> ThumbnailWriter::make(BackgroundExit* exit, Write write) {
    return std::shared_ptr<ThumbnailWriter>(new ThumbnailWriter(exit, std::move(write)));
}

ThumbnailWriter::ThumbnailWriter(BackgroundExit* exit, Write write)
    : m_exit(exit), m_write(write ? std::move(write)
                                  : Write([](const rt::Image& picture, int row, int channel, bool cloudList) {
                                        return ThumbnailManager::writeImage(picture, row, channel, cloudList);
                                    })) {}

void ThumbnailWriter::add(std::vector<Item> items) {
    // Pictures that are empty, or whose row or channel is 0 or less, are dropped. A call left with
    // nothing registers no exit task.
    items.erase(
        std::remove_if(items.begin(), items.end(),
                       [](const Item& i) { return i.picture.empty() || i.row <= 0 || i.channel <= 0; }),
        items.end());
    if (items.empty()) return;
    auto batch = std::make_shared<Batch>();
    batch->items = std::move(items);
    if (m_exit) {
        // The exit task holds the batch weakly, so once the drain has released the batch the task
        // returns at once.
        std::weak_ptr<Batch> weak = batch;
        batch->exitTask = m_exit->addTask([weak] {
            if (auto b = weak.lock()) b->waitDone();
        });
    }
    std::lock_guard<std::mutex> lock(m_mu);
    m_batches.push_back(std::move(batch));
    // m_draining, read and set under m_mu, keeps a single drain loop running. A batch added during
    // a drain is taken by that loop's next turn.
    if (m_draining) return;
    m_draining = true;
    rt::dispatch_async(rt::globalQueue(), [self = shared_from_this()] { self->drain(); });
}

bool ThumbnailWriter::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mu);
    return m_idle.wait_for(lock, limit, [&] { return !m_draining && m_batches.empty(); });
}

void ThumbnailWriter::drain() {
    for (;;) {
        std::shared_ptr<Batch> batch;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            if (m_batches.empty()) {
                // The flag is cleared under the same lock as the empty check. A concurrent add
                // therefore either sees the flag set and its batch gets drained, or starts a new
                // drain.
                m_draining = false;
                m_idle.notify_all();
                return;
            }
            batch = std::move(m_batches.front());
            m_batches.pop_front();
        }
        std::vector<std::string> paths;
        {
            // Whatever happens to the files, nobody is left waiting for them.
            struct Done {
                ThumbnailWriter& writer;
                Batch& batch;
                ~Done() {
                    batch.setDone();
                    if (writer.m_exit) writer.m_exit->removeTask(batch.exitTask);
                }
            } done{*this, *batch};
            for (const Item& i : batch->items)
                if (auto path = m_write(i.picture, i.row, i.channel, i.cloudList))
                    paths.push_back(std::move(*path));
            batch->items.clear(); // the pictures go now, not with the exit's last look at the batch
        }
        // A batch whose writes all failed posts nothing.
        if (paths.empty()) continue;
        rt::dispatch_async(rt::mainQueue(), [paths = std::move(paths)] {
            rt::NotificationCenter::defaultCenter().post(ThumbnailManager::kThumbnailsWritten, paths);
        });
    }
}

} // namespace base

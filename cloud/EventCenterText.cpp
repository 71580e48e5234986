/*
 * Shared text and geometry helpers for the event screens: titles, local time, device naming, the
 * detail line, row heights and picture-strip frames. `HiddenRows` keeps a sorted list of rows
 * whose picture is hidden and shifts it when a row is deleted. `runInBackground` counts work sent
 * to the global queue, and `waitForBackgroundWork` blocks until that count drops to zero. The
 * count drops only after each work's closure has been released on the main queue.
 */
#include "cloud/EventCenterText.h"

#include "base/Common.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/StringTable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

namespace eventcentre {

// Types without a title yield an empty string.
std::string alarmTitle(int alarmType) { return Common::getAlarmTitleFromAlarmType(alarmType).value_or(""); }

bool titleNamesTheAlarm(int alarmType) { return alarmType == 0x0103 || alarmType == 0x0104; }

std::string localTimeOfUTC(const std::string& utcTime) {
    std::string zoned = utcTime;
    // A 14-digit stamp "yyyyMMddHHmmss" is rewritten as "yyyy-MM-dd HH:mm:ss". Any other input is
    // passed on unchanged, and marked UTC with " +0000".
    if (zoned.size() == 14 && zoned.find_first_not_of("0123456789") == std::string::npos) // the media key's stamp
        zoned = zoned.substr(0, 4) + "-" + zoned.substr(4, 2) + "-" + zoned.substr(6, 2) + " " + zoned.substr(8, 2) +
                ":" + zoned.substr(10, 2) + ":" + zoned.substr(12, 2);
    return Common::getLocalDateFormateUTCDate(zoned + " +0000").value_or("");
}

std::string deviceText(const std::string& serial, const std::string& deviceName) {
    // For example, name "Door" and serial "S1" give "Door (S1)". An empty name, or one equal to
    // the serial, gives "S1" alone.
    if (deviceName.empty() || deviceName == serial) return serial;
    return deviceName + " (" + serial + ")";
}

std::string detailLine(const std::string& utcTime, const std::string& serial, int channel, int alarmType,
                       const std::string& deviceName) {
    std::string time = localTimeOfUTC(utcTime);
    std::string device = deviceText(serial, deviceName);
    auto& table = rt::StringTable::main();
    // Counted from 1 in 64 bits: the highest channel an int holds has a number too.
    std::string line = channel < 0 ? table.format("alarmPush_alarmFrom_noChannel", {time, device})
                                   : table.format("alarmPush_alarmFrom", {time, device, int64_t(channel) + 1});
    if (!titleNamesTheAlarm(alarmType)) {
        char code[16];
        // At least four hex digits: type 0x0201 prints "0x0201", and a negative type prints all
        // eight digits.
        std::snprintf(code, sizeof code, "0x%04X", unsigned(alarmType) & 0xFFFFFFFFu);
        line += "  " + table.format("alarmPush_alarmCode", {std::string(code)});
    }
    return line;
}

double rowHeight(int medianum, bool hidden) {
    // A row with no media is always 96 high, whatever the hidden flag.
    return medianum >= 1 && !hidden ? kRowHeightWithPicture : kRowHeightWithoutPicture;
}

ui::Rect stripFrame(int medianum) {
    if (medianum <= 0) return {12, 54, 0, 0};
    if (medianum <= 2) return {12, 54, 127, 95};
    return {12, 54, 296, 95};
}

// The vector stays ascending, so lookups can use binary search.
bool HiddenRows::contains(int row) const { return std::binary_search(m_rows.begin(), m_rows.end(), row); }

void HiddenRows::add(int row) {
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row);
    // Adding a row that is already present does nothing, so the list holds no duplicates.
    if (at == m_rows.end() || *at != row) m_rows.insert(at, row);
}

void HiddenRows::remove(int row) {
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row);
    if (at != m_rows.end() && *at == row) m_rows.erase(at);
}

// For example, with rows {2, 5, 7}, deleting row 5 removes it and moves 7 up, leaving {2, 6}.
void HiddenRows::rowDeleted(int row) {
    remove(row);
    for (int& r : m_rows)
        if (r > row) --r;
}

namespace {
// These three are shared by every caller: the count of background work not yet finished, guarded
// by the mutex, and signalled on each decrement.
std::mutex g_workMutex;
std::condition_variable g_workDone;
int g_work = 0;
} // namespace

void runInBackground(std::function<void()> work) {
    {
        std::lock_guard lock(g_workMutex);
        // The count goes up before dispatch, so a waiter that starts right after this call already
        // sees the work.
        ++g_work;
    }
    // Both queued closures share this one holder, so the work's captures can be released on the
    // main queue rather than on the worker thread.
    auto held = std::make_shared<std::function<void()>>(std::move(work));
    rt::dispatch_async(rt::globalQueue(), [held] {
        (*held)();
        // The work's captures (a screen among them) are released on the main thread, and only
        // then does the work count as done: nothing of it is left on this thread.
        rt::dispatch_async(rt::mainQueue(), [held] {
            *held = nullptr;
            std::lock_guard lock(g_workMutex);
            --g_work;
            g_workDone.notify_all();
        });
    });
}

int backgroundWorkInFlight() {
    std::lock_guard lock(g_workMutex);
    return g_work;
}

bool waitForBackgroundWork(double seconds) {
    auto none = [] {
        std::lock_guard lock(g_workMutex);
        return g_work == 0;
    };
    // On the main thread the loop is served meanwhile: work ends there, and may wait for it.
    if (rt::RunLoop::isMainThread())
        return rt::RunLoop::main().runUntil(none, std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(seconds)));
    std::unique_lock lock(g_workMutex);
    return g_workDone.wait_for(lock, std::chrono::duration<double>(seconds), [] { return g_work == 0; });
}

} // namespace eventcentre

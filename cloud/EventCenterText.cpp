#include "cloud/EventCenterText.h"

#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/StringTable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace eventcentre {

std::string alarmTitle(int alarmType) {
    if (alarmType < 0 || alarmType > 0xFFFF) return {};
    char key[32];
    std::snprintf(key, sizeof key, "alarmPush_alarm_0x%04X", unsigned(alarmType));
    auto& table = rt::StringTable::main();
    return table.contains(key) ? table.text(key) : std::string();
}

std::string localTimeOfUTC(const std::string& utcTime) {
    static const rt::DateFormatter utc("yyyy-MM-dd HH:mm:ss Z", rt::DateFormatter::Zone::UTC);
    static const rt::DateFormatter local("yyyy-MM-dd HH:mm:ss", rt::DateFormatter::Zone::Local);
    static const rt::DateFormatter compact("yyyyMMddHHmmss Z", rt::DateFormatter::Zone::UTC);
    auto when = utc.parse(utcTime + " +0000");
    if (!when) when = compact.parse(utcTime + " +0000"); // the stamp form of a media key
    return when ? local.format(*when) : std::string();
}

std::string detailLine(const std::string& utcTime, const std::string& serial, int channel) {
    std::string time = localTimeOfUTC(utcTime);
    auto& table = rt::StringTable::main();
    if (channel == -1) return table.format("alarmPush_alarmFrom_noChannel", {time, serial});
    return table.format("alarmPush_alarmFrom", {time, serial, channel + 1});
}

double rowHeight(int medianum, bool hidden) {
    return medianum >= 1 && !hidden ? kRowHeightWithPicture : kRowHeightWithoutPicture;
}

ui::Rect stripFrame(int medianum) {
    if (medianum <= 0) return {12, 54, 0, 0};
    if (medianum <= 2) return {12, 54, 127, 95};
    return {12, 54, 296, 95};
}

bool HiddenRows::contains(int row) const { return std::binary_search(m_rows.begin(), m_rows.end(), row); }

void HiddenRows::add(int row) {
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row);
    if (at == m_rows.end() || *at != row) m_rows.insert(at, row);
}

void HiddenRows::remove(int row) {
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), row);
    if (at != m_rows.end() && *at == row) m_rows.erase(at);
}

void HiddenRows::rowDeleted(int row) {
    remove(row);
    for (int& r : m_rows)
        if (r > row) --r;
}

namespace {
std::mutex g_workMutex;
std::condition_variable g_workDone;
int g_work = 0;
} // namespace

void runInBackground(std::function<void()> work) {
    {
        std::lock_guard lock(g_workMutex);
        ++g_work;
    }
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

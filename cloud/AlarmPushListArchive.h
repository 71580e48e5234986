// One alarm device's serial number kept in "AlarmPushList.xml" in Documents: a property-list
// dictionary of texts ({"0": serial}). Written atomically; a missing or unreadable file reads as
// nothing.
#pragma once

#include <map>
#include <optional>
#include <string>

class AlarmPushListArchive {
public:
    static constexpr const char* kFileName = "AlarmPushList.xml";
    static std::string filePath();
    static bool writeToFile(const std::map<std::string, std::string>& dictionary);
    static std::optional<std::map<std::string, std::string>> readFromFile();
    static bool alarmDeviceToFile(const std::string& serial);
    static std::optional<std::string> readAlarmDeviceSNFromFile();
};

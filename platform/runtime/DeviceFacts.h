// Facts about the phone that the screens ask: its name, system name and version, and model. The
// system version is a setting (default "8.0") because screens branch on it (< 7, 7, >= 8); tests
// set it.
#pragma once

#include <mutex>
#include <string>

namespace rt {

class DeviceFacts {
public:
    static DeviceFacts& current();

    std::string name() const;           // the host's name
    std::string systemName() const;     // "KRY OS"
    std::string systemVersion() const;  // as text, "8.0"
    double systemVersionNumber() const; // leading number of the text, 8.0
    std::string model() const;          // "Phone"
    std::string localizedModel() const { return model(); }

    void setSystemVersion(const std::string& version);
    void setName(const std::string& name);
    void setModel(const std::string& model);

private:
    DeviceFacts();
    mutable std::mutex m_mutex;
    std::string m_name;
    std::string m_version = "8.0";
    std::string m_model = "Phone";
};

} // namespace rt

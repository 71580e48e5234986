/*
 * Process-wide device facts: a name taken from the host name, a fixed system name, and a version
 * and model that setters may replace. Every read and write of these fields takes the one mutex.
 */
#include "platform/runtime/DeviceFacts.h"

#include <unistd.h>

#include <cstdlib>

namespace rt {

DeviceFacts::DeviceFacts() {
    char host[256] = {};
    // One byte is held back so that host stays terminated if the name is cut. A failure or an
    // empty name gives "krymobile".
    if (::gethostname(host, sizeof host - 1) == 0 && host[0])
        m_name = host;
    else
        m_name = "krymobile";
}

DeviceFacts& DeviceFacts::current() {
    // Created on the first call and never destroyed.
    static DeviceFacts* d = new DeviceFacts;
    return *d;
}

std::string DeviceFacts::name() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

std::string DeviceFacts::systemName() const {
    return "KRY OS";
}

std::string DeviceFacts::systemVersion() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

double DeviceFacts::systemVersionNumber() const {
    std::string v = systemVersion();
    // Reads the leading number: "17.2.1" gives 17.2, and text without a leading number gives 0.
    return std::strtod(v.c_str(), nullptr);
}

std::string DeviceFacts::model() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model;
}

void DeviceFacts::setSystemVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
}

void DeviceFacts::setName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_name = name;
}

void DeviceFacts::setModel(const std::string& model) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_model = model;
}

} // namespace rt

// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include "platform/runtime/Files.h"

#include <cstdlib>
#include <string>

class TempDir {
public:
    // mkdtemp fills in the six X's in place, so the template must be a writable array; if it fails
    // the path stays empty and the destructor removes nothing.
    TempDir() {
        char tmpl[] = "/tmp/kry-rt-XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        m_path = p ? p : "";
    }
    ~TempDir() {
        if (!m_path.empty()) rt::Files::removeRecursive(m_path);
    }
    // Copies are refused so that two objects never remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return rt::Files::join(m_path, name); }

private:
    std::string m_path;
};

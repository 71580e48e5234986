// A temporary home folder for one test: the application's data (Documents, defaults, keychain)
// lives there while the object does. Header only, shared by the shell, passcode and settings tests.
#pragma once

#include "kry/BuildPaths.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class ShellTestHome {
public:
    ShellTestHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kry-shell-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "no temporary folder";
        m_dir = tmpl;
        rt::Paths::setHome(m_dir);
        rt::Paths::ensureHomeLayout();
    }
    ~ShellTestHome() {
        rt::UserDefaults::standard().synchronize();
        rt::Paths::setHome("");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    ShellTestHome(const ShellTestHome&) = delete;
    ShellTestHome& operator=(const ShellTestHome&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string documents() const { return rt::Paths::documents(); }
    std::string doc(const std::string& name) const { return rt::Files::join(rt::Paths::documents(), name); }

    // As a new launch of the process sees the home: the defaults read again from their file.
    void relaunch() {
        rt::UserDefaults::standard().synchronize();
        rt::Paths::setHome("");
        rt::Paths::setHome(m_dir);
    }

    // Installs one database template in Documents.
    static bool installTemplate(const std::string& name) {
        std::string src = rt::Files::join(rt::Files::join(KRY_BINARY_DIR, "resources/databases"), name);
        rt::Files::createDirectories(rt::Paths::documents());
        return rt::Files::copyFile(src, rt::Files::join(rt::Paths::documents(), name), true);
    }

private:
    std::string m_dir;
};

// A fresh temporary folder (mkdtemp under $TMPDIR or /tmp), removed with everything in it when
// the object goes. Used as the app's home folder in screen and integration tests.
#pragma once

#include <string>

namespace testsupport {

class TempHome {
public:
    explicit TempHome(const std::string& prefix = "kry-home");
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace testsupport

#include "TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace testsupport {

TempHome::TempHome(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string tmpl = dir + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) m_path = buf.data();
}

TempHome::~TempHome() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace testsupport

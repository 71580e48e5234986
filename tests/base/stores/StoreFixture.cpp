/*
 * Each test gets a new folder under the system temp path as the runtime's home, with the six
 * database templates from the build tree copied into its Documents folder. TearDown clears the
 * home setting and deletes the whole folder.
 */
#include "kry/BuildPaths.h"
#include "StoreFixture.h"

#include "platform/runtime/Paths.h"

#include <cstdlib>

namespace fs = std::filesystem;

void StoreFixture::SetUp() {
    std::string tmpl = (fs::temp_directory_path() / "kry-stores-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so after it tmpl names the folder it created.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_home = tmpl;
    rt::Paths::setHome(m_home.string());
    m_docs = rt::Paths::documents();
    fs::create_directories(m_docs);
    for (const char* name : {"Kavo1.2.sqlite", "Kavo_P2PDeviceInfo.sqlite", "Kavo_favorites1.0.sqlite",
                             "Kavo_history1.0.sqlite", "Kavo_setting1.0.sqlite", "AppInfo1.1.sqlite"})
        installTemplate(name);
}

void StoreFixture::TearDown() {
    rt::Paths::setHome("");
    std::error_code ec;
    fs::remove_all(m_home, ec);
}

void StoreFixture::installTemplate(const std::string& name) {
    fs::path src = fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name;
    ASSERT_TRUE(fs::exists(src)) << src;
    fs::copy_file(src, m_docs / name, fs::copy_options::overwrite_existing);
}

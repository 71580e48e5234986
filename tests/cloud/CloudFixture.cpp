/*
 * Gives each cloud test a fresh home under the system temp directory, copies the two database
 * templates from the build tree into its documents folder, starts the simulated service and points
 * the client's base address default at it. TearDown stops the service, clears the home and deletes
 * the directory.
 */
#include "kry/BuildPaths.h"
#include "CloudFixture.h"

#include "cloud/WebRESTData.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"

#include <cstdlib>

namespace fs = std::filesystem;

void CloudFixture::SetUp() {
    std::string tmpl = (fs::temp_directory_path() / "kry-cloud-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so tmpl then names the directory it created.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_home = tmpl;
    rt::Paths::setHome(m_home.string());
    ASSERT_TRUE(rt::Paths::ensureHomeLayout());
    for (const char* name : {"Kavo_P2PDeviceInfo.sqlite", "AppInfo1.1.sqlite"}) {
        const fs::path src = fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name;
        ASSERT_TRUE(fs::exists(src)) << src;
        fs::copy_file(src, fs::path(rt::Paths::documents()) / name, fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(m_sim.start());
    rt::UserDefaults::standard().setString(WebRESTData::kBaseAddressKey, m_sim.baseAddress());
}

void CloudFixture::TearDown() {
    m_sim.stop();
    rt::Paths::setHome("");
    std::error_code ec;
    fs::remove_all(m_home, ec);
}

// The FFmpeg libraries opened at run time by soname: what a missing library or function reports,
// and a real one's functions found and callable.
#include "sdk/media/SonameLibrary.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_reports;
void collect(const std::string& message) { g_reports.push_back(message); }

// KRY_SONAME joins the stem and the major version into a string literal, so EXPECT_STREQ can
// compare it as text.
TEST(SonameLibrary, NameIsTheStemAndTheMajorVersion) {
    EXPECT_STREQ(KRY_SONAME("libavcodec", 59), "libavcodec.so.59");
// A macro given as the version. The expected "libavformat.so.60" shows that KRY_SONAME expands the
// argument to 60 before it builds the name.
#define KRY_TEST_MAJOR 60
    EXPECT_STREQ(KRY_SONAME("libavformat", KRY_TEST_MAJOR), "libavformat.so.60");
#undef KRY_TEST_MAJOR
}

TEST(SonameLibrary, AMissingLibraryIsReportedAndNothingOpens) {
    // g_reports is shared by every test in the process, so each test clears it before counting
    // reports.
    g_reports.clear();
    EXPECT_FALSE(media::SonameLibrary::open("libkry-no-such-library.so.1", collect));
    ASSERT_EQ(g_reports.size(), 1u);
    // rfind at position 0 can only match at the very start, so this checks that the report begins
    // with the prefix. The loader's own reason may follow it.
    EXPECT_EQ(g_reports[0].rfind("cannot load libkry-no-such-library.so.1: ", 0), 0u) << g_reports[0];
}

TEST(SonameLibrary, FindsTheFunctionsOfTheHeadersVersionAndReportsAMissingOne) {
    g_reports.clear();
    // The major version comes from the header compiled here, so the library that opens is the one
    // whose declarations this test calls through.
    constexpr const char* kLibrary = KRY_SONAME("libavcodec", LIBAVCODEC_VERSION_MAJOR);
    auto so = media::SonameLibrary::open(kLibrary, collect);
    ASSERT_TRUE(so) << (g_reports.empty() ? "" : g_reports[0]);
    // decltype gives the exact pointer type of the real declaration, and find fills a pointer of
    // that type.
    decltype(&avcodec_version) version = nullptr;
    so->find(version, "avcodec_version");
    ASSERT_TRUE(version);
    EXPECT_EQ(AV_VERSION_MAJOR(version()), LIBAVCODEC_VERSION_MAJOR);
    EXPECT_TRUE(so->complete());
    EXPECT_TRUE(g_reports.empty());

    // It starts non-null so the test can see find overwrite it with nullptr rather than leave the
    // old value.
    decltype(&avcodec_version) missing = version;
    so->find(missing, "avcodec_no_such_function");
    EXPECT_EQ(missing, nullptr);
    // complete turns false once any find has failed, even though an earlier find succeeded.
    EXPECT_FALSE(so->complete());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], std::string(kLibrary) + " has no avcodec_no_such_function");
}

} // namespace

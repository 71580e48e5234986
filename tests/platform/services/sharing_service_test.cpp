/*
 * Tests SharingService registration, its per-service settings and its URL hand-back, with the
 * runtime home pointed at a temporary folder so settings start from fresh user defaults; then
 * checks that the headless pasteboard keeps the last text.
 */
#include "ServicesTestSupport.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/services/Pasteboard.h"
#include "platform/services/SharingService.h"

#include <gtest/gtest.h>

using svc::SharingService;

TEST(SharingService, RegistersNineServicesWithEmptyCredentialSettings) {
    TempDir tmp;
    rt::Paths::setHome(tmp.path());
    SharingService s;
    s.registerApp();
    // A second registerApp must not add entries: the list still has nine.
    s.registerApp();
    auto names = s.connectedServices();
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names.front(), "Sina Weibo");
    EXPECT_EQ(names.back(), "Twitter");
    // Registration stores each credential key with an empty value; setting returns what is stored,
    // so later edits in user defaults take effect.
    EXPECT_TRUE(rt::UserDefaults::standard().stringForKey("share_wechat_app_id").has_value());
    EXPECT_EQ(SharingService::setting("share_wechat_app_id"), "");
    rt::UserDefaults::standard().setString("share_wechat_app_id", "wx0123456789abcdef");
    EXPECT_EQ(SharingService::setting("share_wechat_app_id"), "wx0123456789abcdef");
    EXPECT_EQ(s.registeredSchemes(), std::vector<std::string>{"krymobile"});
    rt::Paths::setHome("");
}

TEST(SharingService, UrlHandBackAcceptsOnlyRegisteredSchemes) {
    TempDir tmp;
    rt::Paths::setHome(tmp.path());
    SharingService s;
    s.registerApp();
    rt::UserDefaults::standard().setStringArray(SharingService::kURLSchemesSetting, {"krymobile", "WX0123", "bad scheme"});
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {
        {"krymobile://share/result?state=1", true},
        {"KRYMOBILE://x", true},
        {"wx0123://oauth?code=1", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"http://example.invalid/", false},
        {"krymobile", false},
        {"://krymobile", false},
        {"bad scheme://x", false},
        {"krymobile://x\ny", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.handleOpenURL(c.url, "test"), c.accepted) << c.url;
    rt::Paths::setHome("");
}

TEST(Pasteboard, KeepsTheLastTextHeadless) {
    auto& p = svc::Pasteboard::general();
    p.clear();
    EXPECT_FALSE(p.string().has_value());
    p.setString("first");
    p.setString("Alarm: motion on channel 2");
    EXPECT_EQ(p.string(), "Alarm: motion on channel 2");
    // Without a desktop session the text stays in memory and is not pushed to a desktop clipboard.
    EXPECT_FALSE(p.reachedDesktop());
}

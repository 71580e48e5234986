#include "base/StatusKeyTable.h"
#include "liveview/StatusResult.h"
#include "liveview/TileView.h"
#include "platform/ui/Make.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Key = std::optional<std::string>;
const Key none = std::nullopt;

struct Row {
    int code;
    Key login, sub, video, request;
};

TEST(StatusKeyTable, TileVariantByStepAndCode) {
    const Row rows[] = {
        {1, none, none, none, none},
        {0, "Unknown Error (1)", "Unknown Error (2)", none, none},
        {-1, "P2PError", "P2PError", "P2PError", "chnFailed"},
        {-2, "devFailed", "chnFailed", "chnFailed", "chnFailed"},
        {-3, "devFailed", "chnFailed", "chnFailed", "Unknown Error (3)"},
        {-4, "logining", "Unknown Error (2)", "Unknown Error (2)", "Unknown Error (3)"},
        {-11, "loginFailed", "chnFailed", "chnFailed", "chnFailed"},
        {-12, "devTimeout", "chnTimeout", "chnTimeout", "chnTimeout"},
        {-21, "pwdError", "chnFailed", "chnFailed", "chnFailed"},
        {-22, "devLock", "Unknown Error (2)", "Unknown Error (2)", "Unknown Error (3)"},
        {-23, "devNoUser", "Unknown Error (2)", "Unknown Error (2)", "Unknown Error (3)"},
        {-24, "devLogged", "Unknown Error (2)", "Unknown Error (2)", "Unknown Error (3)"},
        {-32, "loginFailed", "Unknown Error (2)", "Unknown Error (2)", "Unknown Error (3)"},
        {-31, "Unknown Error (1)", "Unknown Error (2)", "Unknown Error (2)", "Unknown Error (3)"},
        {-100, "Unknown Error (1)", "Unknown Error (2)", "Unknown Error (2)", "Unknown Error (3)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(StatusKeyTable::tileKey(StatusStep::Login, r.code), r.login);
        EXPECT_EQ(StatusKeyTable::tileKey(StatusStep::SubConnect, r.code), r.sub);
        EXPECT_EQ(StatusKeyTable::tileKey(StatusStep::VideoConnect, r.code), r.video);
        EXPECT_EQ(StatusKeyTable::tileKey(StatusStep::Request, r.code), r.request);
    }
}

struct SingleRow {
    int code;
    Key login, connect, request, zero;
};

TEST(StatusKeyTable, SingleViewVariantByStepAndCode) {
    const SingleRow rows[] = {
        {0, none, none, none, none},
        {-1, "P2PError", "P2PError", "chnFailed", "chnFailed"},
        {-2, "devFailed", "chnFailed", "chnFailed", "chnFailed"},
        {-3, "devFailed", "chnFailed", none, none},
        {-4, "loginFailed", none, none, none},
        {-11, "loginFailed", "chnFailed", "chnFailed", "chnFailed"},
        {-12, "devTimeout", "chnTimeout", "chnTimeout", "chnTimeout"},
        {-21, "pwdError", "chnFailed", "chnFailed", "chnFailed"},
        {-22, "devLock", none, none, none},
        {-23, "devNoUser", none, none, none},
        {-24, "devLogged", none, none, none},
        {-31, "loginFailed", none, none, "devNoZero"},
        {-100, "loginFailed", none, none, none},
    };
    for (const SingleRow& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::Login, r.code), r.login);
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::SubConnect, r.code), r.connect);
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::VideoConnect, r.code), r.connect);
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::Request, r.code), r.request);
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::ZeroRequest, r.code), r.zero);
    }
}

TEST(StatusResult, FreshAndResetRecordsKeepTheTileView) {
    StatusResult r;
    EXPECT_TRUE(r.isCanChangeChn);
    EXPECT_EQ(r.play_status, -1);
    EXPECT_FALSE(r.devCart());

    auto view = ui::make<TileView>();
    r.setTileView(view);
    DevCart cart;
    cart.setDevInfo(std::make_shared<DeviceInfo>());
    cart.setChnNum(3);
    r.setDevCart(cart);
    r.devID = 7;
    r.login_state = 4;
    r.play_status = 1;
    r.isRecord = true;
    r.isCanChangeChn = false;
    r.curChnDataFlow = 500;
    r.pushDataFlow(100);

    r.resetStatusResult();
    EXPECT_EQ(r.tileView(), view);
    EXPECT_FALSE(r.devCart());
    EXPECT_EQ(r.chnNum(), 0);
    EXPECT_EQ(r.devID, 0);
    EXPECT_EQ(r.login_state, 0);
    EXPECT_EQ(r.play_status, -1);
    EXPECT_FALSE(r.isRecord);
    EXPECT_TRUE(r.isCanChangeChn);
    EXPECT_EQ(r.curChnDataFlow, 0u);
    EXPECT_TRUE(r.dataFlowArray().empty());
    EXPECT_EQ(r.dataFlowEachSecond, 0u);
}

TEST(StatusResult, RateHistoryKeepsTheLastSixSecondsAndTheirMean) {
    StatusResult r;
    EXPECT_EQ(r.pushDataFlow(10), 10u);
    EXPECT_EQ(r.pushDataFlow(20), 15u);
    for (uint64_t v : {30, 40, 50, 60})
        r.pushDataFlow(v);
    EXPECT_EQ(r.dataFlowEachSecond, 35u); // (10+20+30+40+50+60)/6
    r.pushDataFlow(70);                   // drops 10
    EXPECT_EQ(r.dataFlowArray().size(), 6u);
    EXPECT_EQ(r.dataFlowArray().front(), 20u);
    EXPECT_EQ(r.dataFlowEachSecond, 45u);
    r.pushDataFlow(1); // integer mean
    EXPECT_EQ(r.dataFlowEachSecond, (30u + 40 + 50 + 60 + 70 + 1) / 6);
}

TEST(StatusResult, CartIdentityNamesTheDevice) {
    StatusResult r;
    auto a = std::make_shared<DeviceInfo>();
    auto b = std::make_shared<DeviceInfo>(*a); // same contents, another record
    DevCart cart;
    cart.setDevInfo(a);
    cart.setChnNum(1);
    r.setDevCart(cart);
    EXPECT_TRUE(r.holdsDevice(a.get()));
    EXPECT_FALSE(r.holdsDevice(b.get()));
    EXPECT_FALSE(r.holdsDevice(nullptr));
}

} // namespace

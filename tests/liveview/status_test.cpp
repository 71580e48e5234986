/*
 * Checks that StatusKeyTable turns a connection step and a status code into a message key, in two
 * variants: one for a wall tile and one for the single view. Each test lists one row per code with
 * the key expected at each step, or none where the table should give no key. A loop then asks the
 * table once per step and compares. The two tables differ for the same codes, so each variant is
 * checked on its own rows.
 */
#include "base/StatusKeyTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Key = std::optional<std::string>;
// none marks a step where the table gives no key; comparing optionals tells a missing key apart
// from any present one.
const Key none = std::nullopt;

// One code and the tile key expected at each of the four steps the tile variant is asked about.
struct Row {
    int code;
    Key login, sub, video, request;
};

TEST(StatusKeyTable, TileVariantByStepAndCode) {
    // One code can give different keys by step: -2 is devFailed at Login but chnFailed on both
    // links and at Request. Codes the tile has no word for at a step get that step's numbered
    // unknown key: (1) at Login, (2) on either link, (3) at Request. Code 1 gives no key at any
    // step.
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
        // A camera's stream without video, a transport refused, a stream on another host that asks
        // for the password, and one that ended by itself (its link closed, its camera still there).
        {-51, "cam_noVideo", "Unknown Error (2)", "Unknown Error (2)", "cam_noVideo"},
        {-52, "live_transportRefused", "Unknown Error (2)", "Unknown Error (2)", "live_transportRefused"},
        {-53, "live_otherHost", "Unknown Error (2)", "Unknown Error (2)", "live_otherHost"},
        {-55, "Unknown Error (1)", "streamRestarted", "streamRestarted", "Unknown Error (3)"},
    };
    for (const Row& r : rows) {
        // Puts the code into any failure message, so the row that broke can be found among the
        // many checks.
        SCOPED_TRACE(r.code);
        EXPECT_EQ(StatusKeyTable::tileKey(StatusStep::Login, r.code), r.login);
        EXPECT_EQ(StatusKeyTable::tileKey(StatusStep::SubConnect, r.code), r.sub);
        EXPECT_EQ(StatusKeyTable::tileKey(StatusStep::VideoConnect, r.code), r.video);
        EXPECT_EQ(StatusKeyTable::tileKey(StatusStep::Request, r.code), r.request);
    }
}

// connect holds one expected key that is checked for both link steps, and zero holds the key for
// the ZeroRequest step, which only this variant is asked about.
struct SingleRow {
    int code;
    Key login, connect, request, zero;
};

TEST(StatusKeyTable, SingleViewVariantByStepAndCode) {
    // Unlike the tile rows, code 0 gives no key here, and many codes give a key only at Login. -31
    // and -100 read loginFailed at Login instead of an unknown key, and -31 adds devNoZero at
    // ZeroRequest alone.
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
        {-51, "cam_noVideo", none, "cam_noVideo", "cam_noVideo"},
        {-52, "live_transportRefused", none, none, none},
        {-53, "live_otherHost", none, none, none},
        {-55, "loginFailed", "streamRestarted", none, none},
    };
    for (const SingleRow& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::Login, r.code), r.login);
        // SubConnect and VideoConnect are compared with the same column, so for every listed code
        // the single variant must give both link steps the same key.
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::SubConnect, r.code), r.connect);
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::VideoConnect, r.code), r.connect);
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::Request, r.code), r.request);
        EXPECT_EQ(StatusKeyTable::singleKey(StatusStep::ZeroRequest, r.code), r.zero);
    }
}

} // namespace

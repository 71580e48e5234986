/*
 * Pins the login result codes and the mapping from a device's login answer to them.
 * loginOutcomeFromAnswer reads a packet into an outcome, and loginAnswerChannelCount reads the
 * channel byte. loginResultCode turns the outcome and channel count into the code callers see: the
 * channel count for an accepted login, a negative code otherwise. The answer helper builds packets
 * in the layout these functions read.
 */
#include "sdk/base/ByteOrder.h"
#include "sdk/base/ResultCodes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kry;

namespace {

// A login answer (0xb0): result byte 8, reason byte 9, channel count byte 10, byte 3, and an
// optional payload (the challenge text).
std::vector<uint8_t> answer(uint8_t result, uint8_t reason, uint8_t channels = 0, uint8_t byte3 = 0,
                            const std::string& payload = "") {
    // Zero-filled, so every byte the arguments do not set is 0; the payload starts right after the
    // 32-byte header.
    std::vector<uint8_t> p(32 + payload.size(), 0);
    p[0] = 0xb0;
    p[3] = byte3;
    // Bytes 4 to 7 hold the payload length in little-endian order. The parser weighs this against
    // the real packet size.
    put_le32(p.data() + 4, uint32_t(payload.size()));
    p[8] = result;
    p[9] = reason;
    p[10] = channels;
    std::copy(payload.begin(), payload.end(), p.begin() + 32);
    return p;
}

} // namespace

TEST(ResultCodes, CodesHaveTheirValues) {
    EXPECT_EQ(kResultSuccess, 1);
    EXPECT_EQ(kResultNotOnline, -1);
    EXPECT_EQ(kResultP2PFailed, -2);
    EXPECT_EQ(kResultTcpFailed, -3);
    EXPECT_EQ(kResultLoginState, -4);
    EXPECT_EQ(kResultSendFailed, -11);
    EXPECT_EQ(kResultTimeout, -12);
    EXPECT_EQ(kResultRefused, -21);
    EXPECT_EQ(kResultAccountLocked, -22);
    EXPECT_EQ(kResultNoSuchUser, -23);
    EXPECT_EQ(kResultUserLoggedIn, -24);
    EXPECT_EQ(kResultNewChallenge, -31);
    EXPECT_EQ(kResultNoChallengeText, -32);
    EXPECT_EQ(kResultNoDevice, -100);
}

TEST(ResultCodes, OutcomeToCode) {
    struct {
        int outcome;
        int channels;
        int code;
    } cases[] = {
        {kLoginNormal, 8, 8},
        {kLoginSingle, 4, 4},
        {kLoginConfirming, 16, 16},
        {kLoginNormal, 0, 0},     // a device that reports no channels succeeds with 0
        {kLoginNormal, 200, 200}, // counts above 127 stay positive
        {kLoginNormal, -5, 0},    // never a negative "success"
        {kLoginWrongPassword, 8, -21},
        {kLoginLocked, 8, -22},
        {kLoginNoSuchUser, 8, -23},
        {kLoginAlreadyIn, 8, -24},
        {kLoginChallenge, 8, -31},
        {kLoginNoChallenge, 8, -32},
        {kLoginTimeout, 8, -12},
        {-1, 8, -11}, // send failures
        {-7, 8, -11},
        {kLoginPending, 8, -12}, // never understood: ends as a time-out, never as success
        {4, 8, -12},
        {15, 8, -12},
    };
    // These cases give the rules. A success outcome returns its channel count, with negatives
    // raised to 0. The negative outcomes -1 and -7 become -11. Pending and unlisted outcomes such
    // as 4 or 15 become -12.
    for (const auto& c : cases)
        EXPECT_EQ(loginResultCode(c.outcome, c.channels), c.code) << "outcome " << c.outcome;
}

TEST(ResultCodes, RefusalRowsFollowTheMinusTenRule) {
    size_t n = 0;
    const LoginOutcomeRow* rows = loginOutcomeTable(&n);
    ASSERT_EQ(n, 7u);
    for (size_t i = 0; i < n; ++i) {
        // Each row's code is minus (outcome + 10); for example, an outcome of 11 would give -21.
        // The second check shows the channel count of 9 plays no part for these rows.
        EXPECT_EQ(rows[i].code, -(rows[i].outcome + 10));
        EXPECT_EQ(loginResultCode(rows[i].outcome, 9), rows[i].code);
    }
}

// Byte 8 is the result and byte 9 the reason. Result 0 accepts, and byte 3 set to 0x60 or 0x6f
// gives single while 0x50 gives confirming. Result 1 refuses by reason, where reason 127 is a
// challenge that needs payload text. Result 3 means already logged in, whatever the reason. Result
// 2, or reason 2, stays pending.
TEST(ResultCodes, AnswerToOutcomeAndCode) {
    struct {
        const char* name;
        std::vector<uint8_t> packet;
        int outcome;
        int code;
    } cases[] = {
        {"accepted", answer(0, 0, 8), kLoginNormal, 8},
        {"accepted, single-connection device", answer(0, 0, 4, 0x60), kLoginSingle, 4},
        {"accepted, single wins over confirming", answer(0, 8, 4, 0x6f), kLoginSingle, 4},
        {"accepted, confirming device", answer(0, 8, 16, 0x50), kLoginConfirming, 16},
        {"accepted, 128 channels", answer(0, 0, 128), kLoginNormal, 128},
        {"accepted, 255 channels", answer(0, 0, 255), kLoginNormal, 255},
        {"accepted, no channels", answer(0, 0, 0), kLoginNormal, 0},
        {"wrong password", answer(1, 0), kLoginWrongPassword, -21},
        {"no such user", answer(1, 1), kLoginNoSuchUser, -23},
        {"already logged in", answer(1, 3), kLoginAlreadyIn, -24},
        {"account locked", answer(1, 4), kLoginLocked, -22},
        {"result 3", answer(3, 9), kLoginAlreadyIn, -24},
        {"challenge with text", answer(1, 127, 0, 0, "random=abc&&authorityType=1"), kLoginChallenge, -31},
        {"challenge without text", answer(1, 127), kLoginNoChallenge, -32},
        {"refusal with reason 2 leaves it pending", answer(1, 2), kLoginPending, -12},
        {"result 2 leaves it pending", answer(2, 0), kLoginPending, -12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int outcome = loginOutcomeFromAnswer(c.packet.data(), c.packet.size());
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(loginResultCode(outcome, loginAnswerChannelCount(c.packet.data(), c.packet.size())),
                  c.code);
    }
}

TEST(ResultCodes, MalformedAnswersLeaveTheOutcomeUnset) {
    std::vector<uint8_t> ok = answer(0, 0, 8);
    // A packet shorter than the 32-byte header, a null pointer, or a first byte other than 0xb0 is
    // ignored, and the outcome stays pending.
    EXPECT_EQ(loginOutcomeFromAnswer(ok.data(), 31), kLoginPending);
    EXPECT_EQ(loginOutcomeFromAnswer(nullptr, 32), kLoginPending);
    ok[0] = 0xb1;
    EXPECT_EQ(loginOutcomeFromAnswer(ok.data(), ok.size()), kLoginPending);
    // A header that claims a payload the packet does not carry is no challenge text.
    std::vector<uint8_t> claims = answer(1, 127);
    // The header claims 20 payload bytes where none follow, so reason 127 is read as having no
    // challenge text.
    put_le32(claims.data() + 4, 20);
    EXPECT_EQ(loginOutcomeFromAnswer(claims.data(), claims.size()), kLoginNoChallenge);
    EXPECT_EQ(loginAnswerChannelCount(ok.data(), 31), 0);
}

TEST(ResultCodes, ChannelCountIsAnUnsignedByte) {
    // Counts from 128 to 255 must come back as positive ints, so the byte is read unsigned.
    for (int count : {0, 1, 16, 127, 128, 200, 255}) {
        std::vector<uint8_t> p = answer(0, 0, uint8_t(count));
        EXPECT_EQ(loginAnswerChannelCount(p.data(), p.size()), count);
    }
}

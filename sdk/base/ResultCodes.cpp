/*
 * Turns login answers into outcome numbers and outcome numbers into result codes, both through one
 * table of refusals. loginOutcomeFromAnswer needs a header of at least 32 bytes whose byte 0 is
 * 0xb0. Byte 8 is the result and byte 9 the reason. A zero result is a success whose kind comes
 * from the high nibble of byte 3 or from the reason; any other result is matched against the rows
 * in order, and the first row that fits wins. loginResultCode maps an outcome back to its row's
 * code.
 */
#include "sdk/base/ResultCodes.h"

#include "sdk/base/ByteOrder.h"

namespace kry {

namespace {

// Refusals of a login answer: result byte, reason byte, challenge text, outcome, result code.
// A refusal's code is always -(outcome + 10); the column spells it out.
constexpr LoginOutcomeRow kLoginOutcomeTable[] = {
    {1, 0, -1, kLoginWrongPassword, kResultRefused},        {1, 4, -1, kLoginLocked, kResultAccountLocked},
    {1, 1, -1, kLoginNoSuchUser, kResultNoSuchUser},        {1, 3, -1, kLoginAlreadyIn, kResultUserLoggedIn},
    {3, -1, -1, kLoginAlreadyIn, kResultUserLoggedIn},      {1, 127, 1, kLoginChallenge, kResultNewChallenge},
    {1, 127, 0, kLoginNoChallenge, kResultNoChallengeText},
};

// The lambda runs at compile time, so a row that breaks the rule fails the build.
static_assert([] {
    for (const LoginOutcomeRow& r : kLoginOutcomeTable)
        if (r.code != -(r.outcome + 10)) return false;
    return true;
}());

constexpr size_t kHeaderSize = 32;

} // namespace

const LoginOutcomeRow* loginOutcomeTable(size_t* count) {
    if (count) *count = sizeof kLoginOutcomeTable / sizeof kLoginOutcomeTable[0];
    return kLoginOutcomeTable;
}

int loginResultCode(int outcome, int channelCount) {
    // A negative channel count becomes 0, so a success never yields a negative code.
    if (isLoginSuccess(outcome)) return channelCount < 0 ? 0 : channelCount;
    for (const LoginOutcomeRow& r : kLoginOutcomeTable)
        if (r.outcome == outcome) return r.code;
    if (outcome == kLoginTimeout) return kResultTimeout;
    // An outcome not in the table gives kResultSendFailed when negative and kResultTimeout
    // otherwise.
    if (outcome < 0) return kResultSendFailed;
    return kResultTimeout;
}

int loginOutcomeFromAnswer(const uint8_t* packet, size_t len) {
    if (!packet || len < kHeaderSize || packet[0] != 0xb0) return kLoginPending;
    const uint8_t result = packet[8];
    const uint8_t reason = packet[9];
    if (result == 0) {
        if ((packet[3] >> 4) == 6) return kLoginSingle;
        if (reason == 8) return kLoginConfirming;
        return kLoginNormal;
    }
    // Challenge text counts as present when the little-endian length in bytes 4-7 is nonzero and
    // the packet is longer than its header.
    const bool hasPayload = get_le32(packet + 4) > 0 && len > kHeaderSize;
    for (const LoginOutcomeRow& r : kLoginOutcomeTable) {
        if (r.result != result) continue;
        // -1 in the reason or challenge column matches any value. For example, result 3 with any
        // reason gives kLoginAlreadyIn, and result 1 with reason 127 and a payload gives
        // kLoginChallenge.
        if (r.reason >= 0 && r.reason != reason) continue;
        if (r.challengeText >= 0 && (r.challengeText == 1) != hasPayload) continue;
        return r.outcome;
    }
    // A result no row matches is reported as pending, the same as a short or foreign packet.
    return kLoginPending;
}

int loginAnswerChannelCount(const uint8_t* packet, size_t len) {
    if (!packet || len < kHeaderSize) return 0;
    return int(packet[10]); // unsigned: a count of 128 or more stays positive
}

} // namespace kry

/*
 * Builds each request packet the phone sends to the device. Every builder goes through begin,
 * which zero-fills the caller's buffer, checks that the request fits, and writes the command and
 * payload length. The builder then sets the request's fixed bytes and returns the total length, or
 * -1. Shared helpers cover the live 0x11 channel masks, play and download requests taken from a
 * listed 24-byte record, and requests that copy a payload after the header. PacketHeader::read
 * goes the other way, taking the command and payload length from a received header. No state is
 * kept between calls.
 */
#include "sdk/protocol/QXData.h"

#include "sdk/base/Md5.h"
#include "sdk/base/ByteOrder.h"

#include <climits>
#include <cstring>

using kry::get_le32;
using kry::put_le16;
using kry::put_le32;

bool PacketHeader::read(const uint8_t* data, size_t len, PacketHeader& out) {
    // out is written only after the length check, so a short read leaves the caller's header as it
    // was; bytes 1-3 of the header are not read.
    if (!data || len < size_t(kSize)) return false;
    out.command = data[0];
    out.payloadLength = get_le32(data + 4);
    return true;
}

namespace {

constexpr int kHeader = QXData::kHeaderLength;

// Zero-fills the buffer and, when a request of `total` bytes fits, writes its command and payload
// length. False when it does not fit.
bool begin(uint8_t* buf, int len, int64_t total, uint8_t command) {
    // The buffer is cleared before the size check, so even a failing call leaves it zeroed.
    // Passing total -1 forces that clear-and-fail path, which recordedFile and withPayload use for
    // bad arguments.
    if (!buf || len <= 0) return false;
    std::memset(buf, 0, size_t(len));
    // A total under 32 cannot hold a header; a total over len does not fit, e.g. total 64 with len
    // 48 fails.
    if (total < kHeader || total > len) return false;
    buf[0] = command;
    // The payload length is total minus the header, e.g. 64 gives 32.
    put_le32(buf + 4, uint32_t(total - kHeader));
    return true;
}

size_t textLength(const char* s) {
    // Null counts as empty, so the length helpers and the login builders agree on the payload
    // size.
    return s ? std::strlen(s) : 0;
}

// Year (full), month, day, hour, minute, second of a time in the local time zone.
bool localFields(time_t t, uint8_t out[7]) {
    struct tm tm {};
    // Writes 7 bytes: the year as little-endian 16 bits, then month, day, hour, minute and second
    // as single bytes. If localtime_r fails, callers clear the whole buffer.
    if (!localtime_r(&t, &tm)) return false;
    put_le16(out, uint16_t(tm.tm_year + 1900));
    out[2] = uint8_t(tm.tm_mon + 1);
    out[3] = uint8_t(tm.tm_mday);
    out[4] = uint8_t(tm.tm_hour);
    out[5] = uint8_t(tm.tm_min);
    out[6] = uint8_t(tm.tm_sec);
    return true;
}

// The 0x11 live requests: 64-byte form when the buffer has room for it, else 48-byte form.
int videoFormLength(int len) {
    // e.g. len 100 gives 64, len 50 gives 48, len 40 gives -1, which begin then rejects.
    if (len >= QXData::kWideVideoLength) return QXData::kWideVideoLength;
    if (len >= QXData::kVideoLength) return QXData::kVideoLength;
    return -1;
}

// Start (on) or stop (!on) of one live channel.
int liveVideo(uint8_t* buf, int len, int videoNum, int isSubStream, bool on) {
    const int total = videoFormLength(len);
    if (!begin(buf, len, total, 0x11)) return -1;
    const bool wide = total == QXData::kWideVideoLength;
    // Checked after begin has written the header, so a bad channel clears the buffer again rather
    // than leaving a header behind.
    if (videoNum < 1 || videoNum > (wide ? 32 : 16)) {
        std::memset(buf, 0, size_t(len));
        return -1;
    }
    // Bytes 8-23 get a base value first, then one channel's byte is overwritten. In the 48-byte
    // form, channel n sits at byte 7+n (1→8, 16→23). In the wide form, channels 17-32 reuse bytes
    // 8-23 (17→8) with the value 4.
    std::memset(buf + 8, wide ? 0x06 : 0x02, 16);
    if (wide && videoNum > 16)
        buf[videoNum - 9] = on ? 4 : 0;
    else
        buf[7 + videoNum] = on ? 1 : 0;
    // The whole payload (16 or 32 bytes) is 1 for the sub stream and 0 otherwise.
    std::memset(buf + kHeader, isSubStream ? 1 : 0, size_t(total - kHeader));
    return total;
}

int recordedFile(uint8_t* buf, int len, uint8_t command, int videoNum, const uint8_t* dirInfo) {
    // A null record still clears the buffer before returning -1.
    if (!dirInfo) {
        begin(buf, len, -1, command);
        return -1;
    }
    if (!begin(buf, len, kHeader, command)) return -1;
    // The start is packed into 32 bits: year since 2000 in bits 26-31, month 22-25, day 17-21,
    // hour 12-16, minute 6-11, second 0-5. For example, a year field of 15 is sent as 2015 at
    // bytes 9-10.
    const uint32_t start = get_le32(dirInfo + 4);
    buf[8] = uint8_t(videoNum);
    put_le16(buf + 9, uint16_t(2000 + ((start >> 26) & 0x3f)));
    buf[11] = uint8_t((start >> 22) & 0x0f); // month
    buf[12] = uint8_t((start >> 17) & 0x1f); // day
    buf[13] = uint8_t((start >> 12) & 0x1f); // hour
    buf[14] = uint8_t((start >> 6) & 0x3f);  // minute
    buf[15] = uint8_t(start & 0x3f);         // second
    // Bytes 20, 16-19 and 21 of the record are echoed at request bytes 16, 17-20 and 22. The end
    // is copied still packed.
    buf[16] = dirInfo[20];
    std::memcpy(buf + 17, dirInfo + 16, 4);
    buf[22] = dirInfo[21];
    buf[27] = 1;
    std::memcpy(buf + 28, dirInfo + 8, 4); // end DateTime
    return kHeader;
}

// Header plus a payload copied from data.
int withPayload(uint8_t* buf, int len, uint8_t command, const void* data, int dataLen) {
    // Rejects a negative length, a null pointer with data to copy, or a total beyond INT_MAX. A
    // zero length with null data gives a header-only packet.
    if (dataLen < 0 || (dataLen > 0 && !data) || int64_t(dataLen) + kHeader > INT_MAX) {
        begin(buf, len, -1, command);
        return -1;
    }
    const int total = kHeader + dataLen;
    if (!begin(buf, len, total, command)) return -1;
    if (dataLen > 0) std::memcpy(buf + kHeader, data, size_t(dataLen));
    return total;
}

void putConfigTag(uint8_t* buf) {
    // No terminator is written; byte 14 is already zero from begin.
    std::memcpy(buf + 8, "config", 6);
}

} // namespace

int QXData::login0xd2Length(const char* account, const char* password) {
    // The payload is account, "&&" and password: "admin" and "1234" give 5+2+4=11, so the total is
    // 43. The sum is done in 64 bits so that an oversized text gives -1 instead of wrapping.
    const uint64_t n = uint64_t(textLength(account)) + 2 + textLength(password);
    return n + kHeader > uint64_t(INT_MAX) ? -1 : int(n + kHeader);
}

int QXData::encryptLogin0xd2Length(const char* account) {
    // 16 is the MD5 digest's size; "admin" gives 5+2+16, so the total is 55.
    const uint64_t n = uint64_t(textLength(account)) + 2 + 16;
    return n + kHeader > uint64_t(INT_MAX) ? -1 : int(n + kHeader);
}

int QXData::video0x11Length(int channelCount) {
    // Any count up to 16, including zero or a negative one, gives the 48-byte form.
    return channelCount > 16 ? kWideVideoLength : kVideoLength;
}

int QXData::heartbeat0xa1Data(uint8_t* buf, int len) {
    return begin(buf, len, kHeader, 0xa1) ? kHeader : -1;
}

int QXData::requestLogin0xd2Data(uint8_t* buf, int len) {
    if (!begin(buf, len, kHeader, 0xd2)) return -1;
    buf[3] = 0x60;
    std::memset(buf + 8, '*', 16);
    buf[26] = 1;
    buf[27] = 2;
    return kHeader;
}

int QXData::login0xd2Data(uint8_t* buf, int len, const char* account, const char* password,
                          int /*isSingle*/) {
    // An overflowing length is -1, which makes begin fail. The texts are copied without
    // terminators.
    const int total = login0xd2Length(account, password);
    if (!begin(buf, len, total, 0xd2)) return -1;
    buf[3] = 0x60;
    buf[26] = 1;
    uint8_t* p = buf + kHeader;
    const size_t ulen = textLength(account), plen = textLength(password);
    if (ulen) std::memcpy(p, account, ulen);
    std::memcpy(p + ulen, "&&", 2);
    if (plen) std::memcpy(p + ulen + 2, password, plen);
    return total;
}

int QXData::encryptLogin0xd2Data(uint8_t* buf, int len, const char* account, const char* password,
                                 const char* random, int /*isSingle*/) {
    const int total = encryptLogin0xd2Length(account);
    if (!begin(buf, len, total, 0xd2)) return -1;
    buf[3] = 0x60;
    buf[26] = 1;
    buf[27] = 2;
    uint8_t* p = buf + kHeader;
    const size_t ulen = textLength(account);
    if (ulen) std::memcpy(p, account, ulen);
    std::memcpy(p + ulen, "&&", 2);
    // The digest fills the 16 bytes that encryptLogin0xd2Length counted after "&&".
    md5_login_digest(account, random, password, p + ulen + 2);
    return total;
}

int QXData::checkUserLimit0xa6Data(uint8_t* buf, int len) {
    if (!begin(buf, len, kHeader, 0xa6)) return -1;
    buf[8] = 1;
    return kHeader;
}

int QXData::requestSub0xf1Data(uint8_t* buf, int len, const uint8_t* uid, int uid_len) {
    if (!begin(buf, len, kHeader, 0xf1)) return -1;
    // At most 4 id bytes go to bytes 8-11; with a shorter id the rest stay zero.
    if (uid && uid_len > 0) std::memcpy(buf + 8, uid, size_t(uid_len < 4 ? uid_len : 4));
    buf[12] = 2;
    buf[13] = 0x11;
    return kHeader;
}

int QXData::register0xf1Data(uint8_t* buf, int len, const uint8_t* uid, int uid_len, int videoNum) {
    if (!begin(buf, len, kHeader, 0xf1)) return -1;
    if (uid && uid_len > 0) std::memcpy(buf + 8, uid, size_t(uid_len < 4 ? uid_len : 4));
    buf[12] = 1;
    buf[13] = uint8_t(videoNum);
    return kHeader;
}

int QXData::request0x11Data(uint8_t* buf, int len, int videoNum, int isSubStream) {
    return liveVideo(buf, len, videoNum, isSubStream, true);
}

int QXData::stopVideo0x11Data(uint8_t* buf, int len, int videoNum, int isSubStream) {
    return liveVideo(buf, len, videoNum, isSubStream, false);
}

int QXData::stopAllVideo0x11Data(uint8_t* buf, int len) {
    const int total = videoFormLength(len);
    // Stop-all is the 0x11 form with every channel byte and the payload left zero.
    return begin(buf, len, total, 0x11) ? total : -1;
}

int QXData::requestZeroVideo0x11Data(uint8_t* buf, int len, int param1, int param2) {
    if (!begin(buf, len, kHeader, 0x11)) return -1;
    buf[24] = uint8_t(param1);
    buf[25] = uint8_t(param2);
    return kHeader;
}

int QXData::stopZeroVideo0x11Data(uint8_t* buf, int len) {
    if (!begin(buf, len, kHeader, 0x11)) return -1;
    buf[24] = 0xff;
    return kHeader;
}

int QXData::openAlarm0x68Data(uint8_t* buf, int len, int videoNum, int alarmType) {
    if (!begin(buf, len, kHeader, 0x68)) return -1;
    buf[8] = 2;
    buf[12] = uint8_t(alarmType);
    buf[13] = uint8_t(videoNum);
    return kHeader;
}

int QXData::closeAlarm0x68Data(uint8_t* buf, int len, int videoNum, int alarmType) {
    if (!begin(buf, len, kHeader, 0x68)) return -1;
    buf[8] = 3;
    buf[12] = uint8_t(alarmType);
    buf[13] = uint8_t(videoNum);
    return kHeader;
}

int QXData::PTZControl0x12Data(uint8_t* buf, int len, int videoNum, int ctrType) {
    // The basic form passes 5 and 5 as prm1 and prm2, and 0 as prm3.
    return advancedPTZControl0x12Data(buf, len, videoNum, ctrType, 5, 5, 0);
}

int QXData::advancedPTZControl0x12Data(uint8_t* buf, int len, int videoNum, int ctrType, int prm1, int prm2,
                                       int prm3) {
    if (!begin(buf, len, kHeader, 0x12)) return -1;
    // Unlike the other builders, the channel is stored zero-based here: channel 1 is sent as 0.
    buf[9] = uint8_t(videoNum - 1);
    buf[10] = uint8_t(ctrType);
    buf[11] = uint8_t(prm1);
    buf[12] = uint8_t(prm2);
    buf[16] = uint8_t(prm3);
    return kHeader;
}

int QXData::remoteKeyboard0x99Data(uint8_t* buf, int len, int btn) {
    if (!begin(buf, len, kHeader, 0x99)) return -1;
    buf[8] = uint8_t(btn);
    return kHeader;
}

int QXData::searchVideoFile0xa5Data(uint8_t* buf, int len, int videoNum, time_t startTime) {
    if (!begin(buf, len, kHeader, 0xa5)) return -1;
    buf[8] = uint8_t(videoNum);
    // On failure the header that begin wrote is cleared too.
    if (!localFields(startTime, buf + 9)) {
        std::memset(buf, 0, size_t(len));
        return -1;
    }
    return kHeader;
}

int QXData::searchDownloadVideoFile0xa5Data(uint8_t* buf, int len, int videoNum, time_t startTime,
                                            time_t endTime) {
    if (!begin(buf, len, kDownloadSearchLength, 0xa5)) return -1;
    buf[8] = uint8_t(videoNum);
    buf[16] = 6;
    // The start fields fill bytes 9-15 and the end fields fill bytes 32-38, which is why this form
    // is 39 bytes long.
    if (!localFields(startTime, buf + 9) || !localFields(endTime, buf + kHeader)) {
        std::memset(buf, 0, size_t(len));
        return -1;
    }
    return kDownloadSearchLength;
}

int QXData::requestVideoFile0xc2Data(uint8_t* buf, int len, int videoNum, const uint8_t* dirInfo) {
    return recordedFile(buf, len, 0xc2, videoNum, dirInfo);
}

int QXData::requestDownloadVideoFile0xc2Data(uint8_t* buf, int len, int videoNum, const uint8_t* dirInfo) {
    // Sends command 0xcb, using the same layout as the 0xc2 play request.
    return recordedFile(buf, len, 0xcb, videoNum, dirInfo);
}

int QXData::stopVideoFile0xc9Data(uint8_t* buf, int len, int videoNum) {
    if (!begin(buf, len, kHeader, 0xc9)) return -1;
    buf[8] = uint8_t(videoNum);
    return kHeader;
}

int QXData::controlVideoFile0xccData(uint8_t* buf, int len, int videoNum, int isPause) {
    if (!begin(buf, len, kHeader, 0xcc)) return -1;
    // Byte 1 is 0 to pause and 1 to continue.
    buf[1] = isPause ? 0 : 1;
    buf[8] = uint8_t(videoNum);
    return kHeader;
}

int QXData::controlVideoFile0xcaData(uint8_t* buf, int len, int videoNum, uint32_t fileLength) {
    if (!begin(buf, len, kHeader, 0xca)) return -1;
    buf[8] = uint8_t(videoNum);
    // Bytes 9-12 are all ones; the target position in file-length units goes at bytes 16-19.
    put_le32(buf + 9, 0xffffffffu);
    put_le32(buf + 16, fileLength);
    return kHeader;
}

int QXData::requestVoiceTalk0x1dData(uint8_t* buf, int len, int isStop) {
    if (!begin(buf, len, kHeader, 0x1d)) return -1;
    // Byte 8 is 2 to start a talk and 3 to stop it.
    buf[8] = isStop ? 3 : 2;
    buf[13] = 2;
    return kHeader;
}

int QXData::requestVoiceData0xc0Data(uint8_t* buf, int len, int isStop) {
    if (!begin(buf, len, kHeader, 0xc0)) return -1;
    buf[12] = isStop ? 0 : 1;
    return kHeader;
}

int QXData::sendVoiceTalkData0x1dData(uint8_t* buf, int len, const uint8_t* talkData, int talkLen) {
    const int total = withPayload(buf, len, 0x1d, talkData, talkLen);
    // Byte 8 is set only on success; a failed call leaves the buffer cleared.
    if (total > 0) buf[8] = 2;
    return total;
}

int QXData::searchDeviceAttribute0xa4Data(uint8_t* buf, int len, int type) {
    if (!begin(buf, len, kHeader, 0xa4)) return -1;
    buf[8] = uint8_t(type);
    return kHeader;
}

int QXData::searchDeviceConfig0xa3Data(uint8_t* buf, int len, int type, int subType) {
    if (!begin(buf, len, kHeader, 0xa3)) return -1;
    putConfigTag(buf);
    buf[16] = uint8_t(type);
    buf[24] = uint8_t(subType);
    return kHeader;
}

int QXData::updateDeviceConfig0xc1Data(uint8_t* buf, int len, int type, int subType,
                                       const uint8_t* extendData, int entendLen) {
    const int total = withPayload(buf, len, 0xc1, extendData, entendLen);
    // The tag, type and sub type are written after withPayload because its begin clears the
    // buffer. They lie in bytes 8-24, so the payload from byte 32 is untouched.
    if (total < 0) return -1;
    putConfigTag(buf);
    buf[16] = uint8_t(type);
    buf[24] = uint8_t(subType);
    return total;
}

int QXData::useDeviceJsonConfig0xf5Data(uint8_t* buf, int len, uint32_t jsonSeq, const char* jsonData,
                                        int jsonLen) {
    const int total = withPayload(buf, len, 0xf5, jsonData, jsonLen);
    if (total < 0) return -1;
    // The sequence goes little-endian into bytes 8-11, ahead of the JSON payload at byte 32.
    put_le32(buf + 8, jsonSeq);
    return total;
}

int QXData::updateDeviceDate0x24Data(uint8_t* buf, int len, int year, int month, int day, int hour,
                                     int minute, int second) {
    if (!begin(buf, len, kHeader, 0x24)) return -1;
    buf[8] = 1;
    // Each field takes one byte, so the year must be given as years since 2000, e.g. 25.
    buf[16] = uint8_t(year);
    buf[17] = uint8_t(month);
    buf[18] = uint8_t(day);
    buf[19] = uint8_t(hour);
    buf[20] = uint8_t(minute);
    buf[21] = uint8_t(second);
    return kHeader;
}

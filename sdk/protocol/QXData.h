// The device command protocol's packets: a 32-byte header (byte 0 command, bytes 4-7 payload length,
// little-endian) and an optional payload. QXData builds every request the phone sends.
//
// Each builder takes the output buffer and its length first, zero-fills the buffer, writes the
// request's fields and answers the request's total length, the number of bytes to send. A buffer
// shorter than the request, or an argument the request cannot carry (a channel outside the 0x11
// channel mask, a negative payload length), answers -1 and writes nothing beyond zero-filling it.
// Lengths: 32 for most requests; 39 for the download search; 48 or 64 for the 0x11 live requests
// (the buffer length chooses the form: 64 or more is the form for devices of more than 16 channels);
// 32 + n for the requests with a payload (see the *Length helpers).
//
// Times are time_t, split into calendar fields in the process's local time zone. A recorded file is
// passed as a pointer to its 24-byte record as the device listed it (start DateTime at bytes 4-7,
// end at 8-11, file length at 12-15, opaque bytes echoed back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Reads the two fields every packet header has.
struct PacketHeader {
    static constexpr int kSize = 32;

    uint8_t command = 0;
    uint32_t payloadLength = 0;

    // Total packet length, computed in 64 bits so that no payload length can wrap it.
    uint64_t totalLength() const { return uint64_t(kSize) + payloadLength; }

    // False (and out untouched) when fewer than 32 bytes are given.
    static bool read(const uint8_t* data, size_t len, PacketHeader& out);
};

class QXData {
public:
    static constexpr int kHeaderLength = 32;
    static constexpr int kVideoLength = 48;     // 0x11 live requests, up to 16 channels
    static constexpr int kWideVideoLength = 64; // 0x11 live requests, more than 16 channels
    static constexpr int kDownloadSearchLength = 39;
    static constexpr int kDirInfoLength = 24;

    // Total lengths of the requests with a payload. Null texts count as empty.
    static int login0xd2Length(const char* account, const char* password);
    static int encryptLogin0xd2Length(const char* account);
    // 48 for a device of up to 16 channels, 64 above.
    static int video0x11Length(int channelCount);

    // 0xa1 heartbeat (answer 0xb1).
    static int heartbeat0xa1Data(uint8_t* buf, int len);
    // 0xd2 login probe (answer 0xb0).
    static int requestLogin0xd2Data(uint8_t* buf, int len);
    // 0xd2 plain login: payload account "&&" password. isSingle is accepted and not used.
    static int login0xd2Data(uint8_t* buf, int len, const char* account, const char* password, int isSingle);
    // 0xd2 challenge login: payload account "&&" MD5(account ‖ random ‖ password). isSingle unused.
    static int encryptLogin0xd2Data(uint8_t* buf, int len, const char* account, const char* password,
                                    const char* random, int isSingle);
    // 0xa6 user-limit query (answer 0xb5).
    static int checkUserLimit0xa6Data(uint8_t* buf, int len);
    // 0xf1 registration of the auxiliary connection; uid is the 4-byte login id.
    static int requestSub0xf1Data(uint8_t* buf, int len, const uint8_t* uid, int uid_len);
    // 0xf1 registration of a live channel's connection.
    static int register0xf1Data(uint8_t* buf, int len, const uint8_t* uid, int uid_len, int videoNum);
    // 0x11 start, stop and stop-all of live video (48- or 64-byte form, chosen by len).
    static int request0x11Data(uint8_t* buf, int len, int videoNum, int isSubStream);
    static int stopVideo0x11Data(uint8_t* buf, int len, int videoNum, int isSubStream);
    static int stopAllVideo0x11Data(uint8_t* buf, int len);
    // 0x11 start and stop of the zero-channel mosaic.
    static int requestZeroVideo0x11Data(uint8_t* buf, int len, int param1, int param2);
    static int stopZeroVideo0x11Data(uint8_t* buf, int len);
    // 0x68 alarm subscription and its end.
    static int openAlarm0x68Data(uint8_t* buf, int len, int videoNum, int alarmType);
    static int closeAlarm0x68Data(uint8_t* buf, int len, int videoNum, int alarmType);
    // 0x12 PTZ.
    static int PTZControl0x12Data(uint8_t* buf, int len, int videoNum, int ctrType);
    static int advancedPTZControl0x12Data(uint8_t* buf, int len, int videoNum, int ctrType, int prm1,
                                          int prm2, int prm3);
    // 0x99 remote key.
    static int remoteKeyboard0x99Data(uint8_t* buf, int len, int btn);
    // 0xa5 record search (answer 0xb6) and its download form with an end time (39 bytes).
    static int searchVideoFile0xa5Data(uint8_t* buf, int len, int videoNum, time_t startTime);
    static int searchDownloadVideoFile0xa5Data(uint8_t* buf, int len, int videoNum, time_t startTime,
                                               time_t endTime);
    // 0xc2 play and 0xcb download of a recorded file (dirInfo: its 24-byte record).
    static int requestVideoFile0xc2Data(uint8_t* buf, int len, int videoNum, const uint8_t* dirInfo);
    static int requestDownloadVideoFile0xc2Data(uint8_t* buf, int len, int videoNum, const uint8_t* dirInfo);
    // 0xc9 stop playback; 0xcc pause or continue; 0xca seek to a position in file-length units.
    static int stopVideoFile0xc9Data(uint8_t* buf, int len, int videoNum);
    static int controlVideoFile0xccData(uint8_t* buf, int len, int videoNum, int isPause);
    static int controlVideoFile0xcaData(uint8_t* buf, int len, int videoNum, uint32_t fileLength);
    // 0x1d talk start or stop (answer 0xc0); 0xc0 device audio start or stop; 0x1d talk audio.
    static int requestVoiceTalk0x1dData(uint8_t* buf, int len, int isStop);
    static int requestVoiceData0xc0Data(uint8_t* buf, int len, int isStop);
    static int sendVoiceTalkData0x1dData(uint8_t* buf, int len, const uint8_t* talkData, int talkLen);
    // 0xa4 attribute query (answer 0xb4); 0xa3 configuration query (answer 0xb3); 0xc1 write.
    static int searchDeviceAttribute0xa4Data(uint8_t* buf, int len, int type);
    static int searchDeviceConfig0xa3Data(uint8_t* buf, int len, int type, int subType);
    static int updateDeviceConfig0xc1Data(uint8_t* buf, int len, int type, int subType,
                                          const uint8_t* extendData, int entendLen);
    // 0xf5 JSON configuration text with its sequence number (answer 0xf5, same sequence).
    static int useDeviceJsonConfig0xf5Data(uint8_t* buf, int len, uint32_t jsonSeq, const char* jsonData,
                                           int jsonLen);
    // 0x24 device clock: year as years since 2000, then month, day, hour, minute, second.
    static int updateDeviceDate0x24Data(uint8_t* buf, int len, int year, int month, int day, int hour,
                                        int minute, int second);
};

/*
 * Implements a device's control connection by sending whole requests built by QXData through
 * m_link and matching the device's replies to the callers that wait for them. Bytes from the
 * receiving thread go through processMainData into m_link, which reassembles them and calls
 * dispatch once per packet. Dispatch routes each packet on its first byte to a handler, which
 * stores the answer under m_lock, advances a counter or state, and notifies m_cv. A waiting method
 * reads its counter under m_lock, sends its request, and waits until the value changes. A record
 * search registers a SearchSlot on its own stack for the dispatcher to fill. Talk audio is encoded
 * and packed by sendVoiceTalkData, paced by the talk sender, and sent back through TalkSink and
 * didReceivedAudioData.
 */
#include "sdk/protocol/channel/AVMainChannel.h"

#include "sdk/media/AVTalkSendQueue.h"
#include "sdk/media/FramePack.h"
#include "sdk/media/G711.h"
#include "sdk/net/qxnet.h"
#include "sdk/base/ByteOrder.h"
#include "sdk/protocol/QXData.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/base/Log.h"
#include "sdk/protocol/channel/ControlRules.h"
#include "sdk/protocol/channel/DeviceConnect.h"
#include "sdk/protocol/channel/AVMainChannelWaits.h"
#include "sdk/protocol/channel/MainChannelWire.h"

#include <algorithm>
#include <cstring>

using nlohmann::json;

namespace {

using main_channel_detail::kHeader;
using main_channel_detail::kTimeoutResult;

// The payload of a whole packet, bounded by both its declared length and the bytes held.
size_t payloadLength(const uint8_t* pkt, int len) {
    // A packet no longer than the header has no payload. Otherwise the declared length at offset 4
    // is capped by the bytes actually held: with len = kHeader + 10 and a declared 100, the result
    // is 10.
    if (len <= kHeader) return 0;
    return std::min<size_t>(kry::get_le32(pkt + 4), size_t(len - kHeader));
}

// Text of a payload up to its first zero byte.
std::string textUpToZero(const uint8_t* p, size_t n) {
    // Without a zero byte the whole n bytes are kept: "V1\0ab" with n = 5 gives "V1", and "abc"
    // with n = 3 gives "abc".
    const void* z = std::memchr(p, 0, n);
    return std::string(reinterpret_cast<const char*>(p), z ? size_t(static_cast<const uint8_t*>(z) - p) : n);
}

using main_channel_detail::kRecordWire;
using main_channel_detail::RecordWire;

} // namespace

// Lives on runSearch's stack for one search, and the dispatcher reaches it only through m_search
// under m_lock.
struct AVMainChannel::SearchSlot {
    RecordListWindow window;
    std::vector<DirInfo> entries;
    std::set<std::array<uint8_t, 24>> seen; // every entry listed so far, as the recorder sent it
    RecordListPage lastPage;                 // what the latest answer held
    // Counts the record-list answers of this search; runSearch notes the value before each request
    // and waits for it to change.
    uint64_t answers = 0;
};

// The talk sender's delegate: hands each paced frame to the connection. The sender's stop waits
// for a frame being handed over, so the adapter lives exactly as long as the connection.
struct AVMainChannel::TalkSink : AVTalkSendQueueDelegate {
    // Not owned; the channel owns this adapter through m_talkSink.
    AVMainChannel* owner;
    explicit TalkSink(AVMainChannel* o) : owner(o) {}
    void didReceivedAudioData(AVTalkSendQueue* queue, const uint8_t* frame, int len) override {
        owner->didReceivedAudioData(queue, frame, len);
    }
};

// The packet buffer is at least 10240 bytes whatever the settings ask, and every reassembled
// packet goes to dispatch through the lambda.
AVMainChannel::AVMainChannel(DeviceInfo* devInfo, MainChannelSettings settings)
    : m_settings(settings), m_devInfo(devInfo), m_talkSink(std::make_unique<TalkSink>(this)),
      m_link(m_settings.net, devInfo, std::max(settings.packetBufferSize, 10240), "MainChannel",
             [this](int, const uint8_t* pkt, int len) { dispatch(pkt, len); }) {
    // Stores the size the link really uses, so settings() reports it and not the requested one
    // (e.g. a requested 4096 becomes at least 10240).
    m_settings.packetBufferSize = m_link.packetBufferSize();
}

AVMainChannel::~AVMainChannel() {
    // No call into the delegate may still run on another thread while the slot goes.
    m_delegate.set(nullptr);
    // The talk sender stops before the connection closes, because its paced frames are sent
    // through m_link by didReceivedAudioData.
    deleteTalkSendQueue();
    delete_connection();
}

bool AVMainChannel::get_isZeroChannel() const {
    return control::isZeroChannelType(m_devType.load());
}

int AVMainChannel::channelCount() const {
    return m_devInfo ? kry::intValue(m_devInfo->nChnNum()) : 0;
}

// ---- Connection ---------------------------------------------------------------------------------

int AVMainChannel::create_connection() {
    return m_link.open(m_settings.directConnectTimeout, m_settings.tcpConnectTimeout);
}

void AVMainChannel::delete_connection() {
    // The close callback counts the close under m_lock and then wakes every waiter, so no wait in
    // progress keeps waiting on an answer that cannot come.
    m_link.close([this] {
        {
            std::lock_guard<std::mutex> l(m_lock);
            ++m_closes;
        }
        m_cv.notify_all(); // every waiter fails at once
    });
}

int AVMainChannel::send_command_data(const uint8_t* data, int len) { return m_link.send(data, len); }

// ---- Reply dispatcher ---------------------------------------------------------------------------

void AVMainChannel::processMainData(int connId, const uint8_t* data, int len) {
    // m_link calls dispatch for each whole packet it reassembles, on this same thread.
    m_link.receive(connId, data, len);
}

void AVMainChannel::dispatch(const uint8_t* pkt, int len) {
    // Packets shorter than the header are ignored. Byte 0 picks the answer kind, and kinds without
    // a case are dropped.
    if (len < kHeader) return;
    switch (pkt[0]) {
    case 0xb0:
        onLoginAnswer(pkt, len);
        break;
    case 0xb1: {
        std::lock_guard<std::mutex> l(m_lock);
        // A heartbeat answer carries nothing that is kept: only the counter that heartbeatToDevice
        // watches advances.
        ++m_heartAnswers;
        m_cv.notify_all();
        break;
    }
    case 0xb3:
        onConfigRecord(pkt, len, false);
        break;
    case 0xb4:
        onAttributeAnswer(pkt, len);
        break;
    case 0xb5: {
        // The delegate is told before the counter advances and without m_lock held, so
        // checkUserLimitFromDevice returns only after the delegate has had the data.
        tellDelegate([&](AVMainChannelDelegate* d) {
            d->didReceived_userLimitData(this, pkt + kHeader, int(payloadLength(pkt, len)));
        });
        std::lock_guard<std::mutex> l(m_lock);
        ++m_userLimitAnswers;
        m_cv.notify_all();
        break;
    }
    case 0xb6:
        onRecordList(pkt, len);
        break;
    case 0x69:
        // Only packets whose byte 8 is 1 reach the delegate, with the alarm type taken from byte
        // 12 as a signed byte.
        if (pkt[8] == 1)
            tellDelegate([&](AVMainChannelDelegate* d) {
                d->didReceived_alarmType(this, int8_t(pkt[12]), pkt + kHeader, int(payloadLength(pkt, len)));
            });
        break;
    case 0xc0: {
        std::lock_guard<std::mutex> l(m_lock);
        // Byte 8 equal to 1 gives 1 (accepted) and any other value gives 11. Both are above zero,
        // so either one ends requestVoiceTalk's wait.
        m_isRevTalk = pkt[8] == 1 ? 1 : 11;
        m_cv.notify_all();
        break;
    }
    case 0xc1:
        onConfigRecord(pkt, len, true);
        break;
    case 0xf5:
        onJsonAnswer(pkt, len);
        break;
    default:
        break;
    }
}

void AVMainChannel::onLoginAnswer(const uint8_t* pkt, int len) {
    int outcome = kry::loginOutcomeFromAnswer(pkt, size_t(len));
    // The device type is stored from every login answer before the outcome is known, including a
    // pending one.
    m_devType = pkt[12];
    kryLog(LogTag::Channel, "设备类型 = %i", int(pkt[12]));
    std::string challenge;
    if (pkt[8] == 0) {
        // Byte 8 equal to 0 passes the 4 bytes at offset 16 to the delegate as the login id and
        // writes the channel count into the device record as text.
        tellDelegate([&](AVMainChannelDelegate* d) { d->didReceived_devUID(this, pkt + 16, 4); });
        if (m_devInfo) m_devInfo->setNChnNum(std::to_string(kry::loginAnswerChannelCount(pkt, size_t(len))));
    } else if (outcome == kry::kLoginChallenge) {
        // A challenge whose text lacks its markers cannot be answered: it ends the login like a
        // challenge without text.
        challenge = textUpToZero(pkt + kHeader, payloadLength(pkt, len));
        std::string random;
        if (!control::challengeRandom(challenge, random)) outcome = kry::kLoginNoChallenge;
    }
    // A pending outcome leaves m_login untouched, so loginToDevice keeps waiting for a later
    // answer.
    if (outcome == kry::kLoginPending) return;
    std::lock_guard<std::mutex> l(m_lock);
    if (outcome == kry::kLoginChallenge)
        m_md5string = std::move(challenge); // before the state that announces it
    m_login = outcome;
    m_cv.notify_all();
}

void AVMainChannel::onRecordList(const uint8_t* pkt, int len) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_search) return; // nobody is searching: a late answer is dropped
    // Each answer replaces lastPage, while its entries are appended to the slot's list together
    // with the entries already seen.
    m_search->lastPage =
        appendRecordListEntries(pkt, size_t(len), m_search->window, m_search->entries, &m_search->seen);
    ++m_search->answers;
    m_cv.notify_all();
}

void AVMainChannel::onAttributeAnswer(const uint8_t* pkt, int len) {
    const size_t n = payloadLength(pkt, len);
    // Byte 8 picks the answer: 8 is the version text and 1 is the system attribute. Any other
    // value is dropped without a wake-up.
    if (pkt[8] == 8) {
        std::string text = textUpToZero(pkt + kHeader, n);
        std::lock_guard<std::mutex> l(m_lock);
        m_devVersion = std::move(text);
        ++m_versionAnswers;
        m_cv.notify_all();
    } else if (pkt[8] == 1) {
        __sysattr_t attr;
        // An attribute that cannot be read advances no counter, so the query that waits for it
        // runs until its timeout.
        if (!__sysattr_t::read(pkt + kHeader, n, attr)) return;
        std::lock_guard<std::mutex> l(m_lock);
        m_systemAttribute = attr;
        ++m_attributeAnswers;
        m_cv.notify_all();
    }
}

void AVMainChannel::onConfigRecord(const uint8_t* pkt, int len, bool acknowledgement) {
    // The configuration type is at byte 16 and its subtype at byte 24. Only capture and event
    // records are kept; every other type is dropped.
    const int type = pkt[16];
    const int sub = pkt[24];
    int kind = -1;
    if (type == kConfigTypeCapture) {
        kind = kCapture;
    } else if (type == kConfigTypeEvent) {
        EventKind ek;
        // An unknown event subtype is dropped. Any known kind other than motion, video loss or
        // occlusion counts as a local event.
        if (!eventKindFromSubType(sub, ek)) return;
        kind = ek == EventKind::Motion      ? kMotion
               : ek == EventKind::VideoLoss ? kLost
               : ek == EventKind::Occlusion ? kOcclusion
                                            : kLocal;
    } else {
        return;
    }
    std::lock_guard<std::mutex> l(m_lock);
    RecordSetState& st = m_records[kind];
    if (acknowledgement) {
        ++st.acknowledged;
    } else {
        // A reported record set replaces the previous one with the whole payload. A write
        // acknowledgement (0xc1) only advances its own counter and leaves the set as it was.
        st.set.assign(pkt + kHeader, pkt + kHeader + payloadLength(pkt, len));
        st.held = true;
        ++st.received;
    }
    m_cv.notify_all();
}

void AVMainChannel::onJsonAnswer(const uint8_t* pkt, int len) {
    // The JSON sequence number is the little-endian word at offset 8, matched against the numbers
    // that callers registered in m_jsonSeqDict.
    const uint32_t seq = kry::get_le32(pkt + 8);
    const size_t n = payloadLength(pkt, len);
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_jsonSeqDict.find(seq);
    if (it == m_jsonSeqDict.end() || it->second) return; // not awaited: dropped
    // An empty payload is stored as "1" so the slot still becomes filled. A second answer to the
    // same number finds the slot filled and is dropped.
    it->second = n ? std::string(reinterpret_cast<const char*>(pkt + kHeader), n) : std::string("1");
    m_cv.notify_all();
}

// ---- Login, heartbeat, user limit ---------------------------------------------------------------

int AVMainChannel::loginToDevice() {
    // Only one login runs at a time, because both rounds share m_login and m_md5string.
    std::lock_guard<std::mutex> exchange(m_loginExchange);
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_login = 0;
    }
    // The first request has no credentials. Its answer says whether the device wants a
    // challenge-response, a plain login, or neither.
    int r = sendRequest(kHeader, [](uint8_t* b, int n) { return QXData::requestLogin0xd2Data(b, n); });
    if (r < 0) return r;
    int first;
    {
        std::unique_lock<std::mutex> l(m_lock);
        if (!waitFor(l, [&] { return m_login >= 1; })) {
            kryLog(LogTag::Channel, "主连接超时, conn_id = %d\n", conn_id());
            return kTimeoutResult;
        }
        first = m_login;
        // A device that sends a challenge without usable text ends the login here with that
        // outcome.
        if (first == kry::kLoginNoChallenge) return first;
        // m_login is reset before the second request is sent, so the second wait can end only on a
        // new answer.
        m_login = 0;
    }
    const std::string user = m_devInfo ? m_devInfo->userName() : std::string();
    const std::string pass = m_devInfo ? m_devInfo->passwd() : std::string();
    // The random part is taken again from the stored challenge, which onLoginAnswer has already
    // checked. Any other first outcome leads to the plain login with the password.
    if (first == kry::kLoginChallenge) {
        std::string random;
        {
            std::lock_guard<std::mutex> l(m_lock);
            control::challengeRandom(m_md5string, random);
        }
        kryLog(LogTag::Channel, "开始加密登录");
        r = sendRequest(QXData::encryptLogin0xd2Length(user.c_str()), [&](uint8_t* b, int n) {
            return QXData::encryptLogin0xd2Data(b, n, user.c_str(), pass.c_str(), random.c_str(), 0);
        });
    } else {
        r = sendRequest(QXData::login0xd2Length(user.c_str(), pass.c_str()), [&](uint8_t* b, int n) {
            return QXData::login0xd2Data(b, n, user.c_str(), pass.c_str(), 0);
        });
    }
    if (r < 0) return r;
    std::unique_lock<std::mutex> l(m_lock);
    if (!waitFor(l, [&] { return m_login >= 1; })) {
        kryLog(LogTag::Channel, "主连接超时");
        return kTimeoutResult;
    }
    // The second answer's outcome is the result: 1, 2 or 3 for success and 11 to 14 for a refusal.
    return m_login;
}

int AVMainChannel::heartbeatToDevice() {
    uint64_t before;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The wait watches for a change of the counter and not for a flag, so an answer that came
        // before this call cannot end it.
        before = m_heartAnswers;
    }
    kryLog(LogTag::Channel, "发送心跳包 %s,conn_id = %i", m_devInfo ? m_devInfo->devname().c_str() : "", conn_id());
    const int r = sendRequest(kHeader, [](uint8_t* b, int n) { return QXData::heartbeat0xa1Data(b, n); });
    if (r < 0) return r;
    std::unique_lock<std::mutex> l(m_lock);
    if (!waitFor(l, [&] { return m_heartAnswers != before; })) {
        kryLog(LogTag::Channel, "conn_id = %i, 心跳包超时", conn_id());
        return kTimeoutResult;
    }
    return 1;
}

int AVMainChannel::checkUserLimitFromDevice() {
    uint64_t before;
    {
        std::lock_guard<std::mutex> l(m_lock);
        before = m_userLimitAnswers;
    }
    const int r =
        sendRequest(kHeader, [](uint8_t* b, int n) { return QXData::checkUserLimit0xa6Data(b, n); });
    if (r < 0) return r;
    std::unique_lock<std::mutex> l(m_lock);
    if (!waitFor(l, [&] { return m_userLimitAnswers != before; })) {
        kryLog(LogTag::Channel, "查询用户权限超时");
        return kTimeoutResult;
    }
    return 1;
}

// ---- Record search ------------------------------------------------------------------------------

int AVMainChannel::searchVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) {
    return runSearch(videoNum, startTime, endTime, false);
}

int AVMainChannel::searchDownloadVideoFile_videoNum(int videoNum, time_t startTime, time_t endTime) {
    return runSearch(videoNum, startTime, endTime, true);
}

int AVMainChannel::runSearch(int videoNum, time_t startTime, time_t endTime, bool download) {
    // Only one search at a time, because the dispatcher knows of only one registered slot.
    std::lock_guard<std::mutex> exchange(m_searchExchange);
    // The result list belongs to this call: the dispatcher appends to it only while it is
    // registered, so an answer that comes after the search ended is dropped.
    SearchSlot slot;
    // The device gets local calendar fields, and a time that localtime_r cannot convert ends the
    // search with -1 before anything is sent.
    if (!localtime_r(&endTime, &slot.window.to) || !localtime_r(&startTime, &slot.window.from)) return -1;
    // Only the day's search clips its results to one day; the download search keeps everything the
    // recorder sends.
    slot.window.clipToDay = !download;
    // Clears the registration on every return path, including send failures and timeouts, so the
    // dispatcher never writes into a slot that has gone.
    struct Registration {
        AVMainChannel* self;
        ~Registration() {
            std::lock_guard<std::mutex> l(self->m_lock);
            self->m_search = nullptr;
        }
    };
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The slot is registered before the first request, so the first answer is not dropped as
        // late.
        m_search = &slot;
    }
    Registration registration{this};

    // A day's search asks page after page, each beginning where the latest file of the page before
    // ends, until the recorder has no more: an answer of fewer than a full page, one that lists
    // nothing later, or a page that begins at or after the search's end. The download form is one
    // request.
    time_t start = startTime;
    // A day's search asks at least one page, even when maxSearchPages is 0 or negative (0 becomes
    // 1).
    const int pages = download ? 1 : std::max(1, m_settings.maxSearchPages);
    int page = 1;
    for (;; ++page) {
        uint64_t before;
        {
            std::lock_guard<std::mutex> l(m_lock);
            before = slot.answers;
        }
        int r;
        if (download) {
            r = sendRequest(QXData::kDownloadSearchLength, [&](uint8_t* b, int n) {
                return QXData::searchDownloadVideoFile0xa5Data(b, n, videoNum, start, endTime);
            });
        } else {
            r = sendRequest(kHeader, [&](uint8_t* b, int n) {
                return QXData::searchVideoFile0xa5Data(b, n, videoNum, start);
            });
        }
        if (r < 0) return r;
        RecordListPage got;
        {
            std::unique_lock<std::mutex> l(m_lock);
            if (!waitFor(l, [&] { return slot.answers != before; })) {
                if (download)
                    kryLog(LogTag::Channel, "查询下载录像超时");
                else
                    kryLog(LogTag::Channel, "第%d次，查询录像超时,conn_id = %d", page, conn_id());
                return kTimeoutResult;
            }
            got = slot.lastPage;
        }
        // Paging example: a full page of 16 entries whose latest file ends at 10:30, for a search
        // from 08:00 to 23:59, makes the next request start at 10:30. A page of 10 entries ends
        // the search.
        if (page >= pages || got.sent < kSearchPageEntries || !got.lastEnd) break;
        const time_t next = got.lastEnd->toLocalTime();
        // A next start that does not move forward would ask for the same page again, so the search
        // stops there as well.
        if (next <= start || next >= endTime) break;
        start = next;
    }
    if (!download && page >= pages)
        kryLog(LogTag::Channel, "record search: stopped after %d pages, conn_id = %d", page, conn_id());
    std::vector<DirInfo> result;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The slot is unregistered before its list is moved out, so a late answer cannot append
        // while the move happens.
        m_search = nullptr;
        result = std::move(slot.entries);
    }
    // The delegate gets the results on the searching thread, with m_lock no longer held.
    tellDelegate([&](AVMainChannelDelegate* d) { d->didReceived_videoFileResult(this, result); });
    return 1;
}

// ---- Talk request -------------------------------------------------------------------------------

int AVMainChannel::requestVoiceTalk() {
    std::lock_guard<std::mutex> exchange(m_talkExchange);
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The state is reset before the request, so an answer left from an earlier request cannot
        // end this wait.
        m_isRevTalk = 0;
    }
    const int r =
        sendRequest(kHeader, [](uint8_t* b, int n) { return QXData::requestVoiceTalk0x1dData(b, n, 0); });
    if (r < 0) return r;
    std::unique_lock<std::mutex> l(m_lock);
    if (!waitFor(l, [&] { return m_isRevTalk > 0; })) {
        kryLog(LogTag::Channel, "请求语音对讲超时");
        return kTimeoutResult;
    }
    return m_isRevTalk;
}

// ---- Commands without a wait --------------------------------------------------------------------

using main_channel_detail::sentOrCode;

int AVMainChannel::requestVideoFromDevice_videoNum(int videoNum, int isSubStream) {
    // The request length depends on the channel count, which is 0 when there is no device record.
    return sentOrCode(sendRequest(QXData::video0x11Length(channelCount()), [&](uint8_t* b, int n) {
        return QXData::request0x11Data(b, n, videoNum, isSubStream);
    }));
}

int AVMainChannel::stopVideoFromDevice_videoNum(int videoNum, int isSubStream) {
    return sentOrCode(sendRequest(QXData::video0x11Length(channelCount()), [&](uint8_t* b, int n) {
        return QXData::stopVideo0x11Data(b, n, videoNum, isSubStream);
    }));
}

int AVMainChannel::stopAllVideoFromDevice() {
    return sentOrCode(sendRequest(QXData::video0x11Length(channelCount()),
                                  [&](uint8_t* b, int n) { return QXData::stopAllVideo0x11Data(b, n); }));
}

int AVMainChannel::openAlarmToDevice_videoNum(int videoNum, int alarmType) {
    return sentOrCode(sendRequest(
        kHeader, [&](uint8_t* b, int n) { return QXData::openAlarm0x68Data(b, n, videoNum, alarmType); }));
}

int AVMainChannel::closeAlarmToDevice_videoNum(int videoNum, int alarmType) {
    return sentOrCode(sendRequest(
        kHeader, [&](uint8_t* b, int n) { return QXData::closeAlarm0x68Data(b, n, videoNum, alarmType); }));
}

int AVMainChannel::sendPTZControlToDevce_videoNum(int videoNum, int ctrType) {
    return sentOrCode(sendRequest(
        kHeader, [&](uint8_t* b, int n) { return QXData::PTZControl0x12Data(b, n, videoNum, ctrType); }));
}

int AVMainChannel::sendAdvancedPTZControlToDevce_videoNum(int videoNum, int ctrType, int prm) {
    control::AdvancedPtz p;
    // A control type and parameter that have no mapping send nothing and still return 1.
    if (!control::advancedPtzMapping(ctrType, prm, p)) return 1;
    return sentOrCode(sendRequest(kHeader, [&](uint8_t* b, int n) {
        return QXData::advancedPTZControl0x12Data(b, n, videoNum, p.code, p.prm1, p.prm2, p.prm3);
    }));
}

int AVMainChannel::sendRemoteKeyboard_button(int button) {
    return sentOrCode(sendRequest(
        kHeader, [&](uint8_t* b, int n) { return QXData::remoteKeyboard0x99Data(b, n, button); }));
}

int AVMainChannel::requestVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) {
    return sentOrCode(sendRequest(kHeader, [&](uint8_t* b, int n) {
        return QXData::requestVideoFile0xc2Data(b, n, videoNum, fileInfo.data());
    }));
}

int AVMainChannel::requestDownloadVideoFile_videoNum(int videoNum, const DirInfo& fileInfo) {
    return sentOrCode(sendRequest(kHeader, [&](uint8_t* b, int n) {
        return QXData::requestDownloadVideoFile0xc2Data(b, n, videoNum, fileInfo.data());
    }));
}

int AVMainChannel::stopVideoFile_videoNum(int videoNum) {
    return sentOrCode(sendRequest(
        kHeader, [&](uint8_t* b, int n) { return QXData::stopVideoFile0xc9Data(b, n, videoNum); }));
}

int AVMainChannel::controlVideoFile_videoNum(int videoNum, int isPause) {
    return sentOrCode(sendRequest(kHeader, [&](uint8_t* b, int n) {
        return QXData::controlVideoFile0xccData(b, n, videoNum, isPause);
    }));
}

int AVMainChannel::controlVideoFileByFileLen_videoNum(int videoNum, uint32_t fileLength) {
    return sentOrCode(sendRequest(kHeader, [&](uint8_t* b, int n) {
        return QXData::controlVideoFile0xcaData(b, n, videoNum, fileLength);
    }));
}

int AVMainChannel::requestZeroVideo_param1(int param1, int param2) {
    return sentOrCode(sendRequest(
        kHeader, [&](uint8_t* b, int n) { return QXData::requestZeroVideo0x11Data(b, n, param1, param2); }));
}

int AVMainChannel::stopZeroVideo() {
    return sentOrCode(
        sendRequest(kHeader, [](uint8_t* b, int n) { return QXData::stopZeroVideo0x11Data(b, n); }));
}

int AVMainChannel::stopVoiceTalk() {
    return sentOrCode(
        sendRequest(kHeader, [](uint8_t* b, int n) { return QXData::requestVoiceTalk0x1dData(b, n, 1); }));
}

int AVMainChannel::requestVoiceData() {
    return sentOrCode(
        sendRequest(kHeader, [](uint8_t* b, int n) { return QXData::requestVoiceData0xc0Data(b, n, 0); }));
}

int AVMainChannel::stopVoiceData() {
    return sentOrCode(
        sendRequest(kHeader, [](uint8_t* b, int n) { return QXData::requestVoiceData0xc0Data(b, n, 1); }));
}

// ---- Talk sending -------------------------------------------------------------------------------

void AVMainChannel::createTalkSendQueue() {
    std::lock_guard<std::mutex> l(m_talkLock);
    // Calling this again while a sender exists keeps the existing sender.
    if (mQueue) return;
    mQueue = AVTalkSendQueue::initWithDelegate(m_talkSink.get());
}

void AVMainChannel::deleteTalkSendQueue() {
    // One stop at a time: a second caller (the destructor after a logout, say) returns only once
    // the first one's stop has returned.
    std::lock_guard<std::mutex> stopping(m_talkStopLock);
    std::shared_ptr<AVTalkSendQueue> queue;
    {
        std::lock_guard<std::mutex> l(m_talkLock);
        // Once the sender has been moved out, hasTalkSendQueue returns false and sendVoiceTalkData
        // drops every new block.
        queue = std::move(mQueue);
    }
    // Returns once no frame is being sent on the sender's behalf (the lock is not held: the
    // frame being sent may need the connection's other locks).
    if (queue) queue->stopTalkQueueThread();
}

bool AVMainChannel::hasTalkSendQueue() const {
    std::lock_guard<std::mutex> l(m_talkLock);
    return mQueue != nullptr;
}

int AVMainChannel::sendVoiceTalkData(const uint8_t* pcm, int len) {
    // A-law stores one byte for each 16-bit sample, so a 640-byte PCM block encodes to 320 bytes,
    // and packing adds the rest up to 364. A block of any other size gives another frame length
    // and is dropped below.
    constexpr uint32_t kTalkFrameSize = 364; // one 640-byte PCM block
    if (!pcm || len <= 0) return -3;
    std::vector<uint8_t> encoded(static_cast<size_t>(len));
    const int n = g711_alaw_encode(pcm, len, encoded.data());
    if (n <= 0) return -3;
    FramePack pack;
    pack.setFrameInfo_chnNum(0, 0xf0, kCheckCRC32);
    pack.setFmExtType(kFmExtAudioInfo);
    const uint8_t audio[3] = {1, 14, 2}; // track 1, A-law, 8 kHz
    pack.setFmExtInfo(kFmExtAudioInfo, audio);
    uint32_t size = 0;
    // The first call only measures the frame: with no buffer it must return 0 and report a size
    // that is not zero.
    if (pack.packFrame_inData(encoded.data(), uint32_t(n), nullptr, &size) != 0 || size == 0) return -3;
    std::vector<uint8_t> frame(size);
    uint32_t outLen = size;
    // The second call fills the buffer and must return a positive value; outLen then holds the
    // frame length that is checked below.
    if (pack.packFrame_inData(encoded.data(), uint32_t(n), frame.data(), &outLen) <= 0) return -3;
    std::shared_ptr<AVTalkSendQueue> queue;
    {
        std::lock_guard<std::mutex> l(m_talkLock);
        // The sender is copied out under m_talkLock, so a concurrent deleteTalkSendQueue cannot
        // release it while the frame is queued.
        queue = mQueue;
    }
    if (outLen != kTalkFrameSize || !queue) return -3; // dropped, and said so
    queue->inputToTalkQueue_data(frame.data(), int(outLen));
    return 1;
}

void AVMainChannel::didReceivedAudioData(AVTalkSendQueue*, const uint8_t* frame, int len) {
    if (!frame || len <= 0) return;
    // Each paced frame goes out as its own request, sized as the header plus the frame, and a send
    // failure is not reported to the sender.
    sendRequest(kHeader + len,
                [&](uint8_t* b, int n) { return QXData::sendVoiceTalkData0x1dData(b, n, frame, len); });
}

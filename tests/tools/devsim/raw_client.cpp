/*
 * A raw test client for the recorder's packets, each a 32-byte header whose bytes 4 to 7 hold the
 * payload length little-endian, followed by that many payload bytes. A Client owns one loopback
 * TCP socket, a receive buffer and an end-of-stream flag. fill appends what one recv returns; read
 * cuts whole packets off the buffer's front; read_code and closed_by_peer are built on read and
 * fill. Free functions build requests, split media streams into "QXAV" frames, and run frame
 * payloads through libavcodec's H.264 decoder.
 */
#include "raw_client.h"

#include "tools/devsim/Stamp.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace rawclient {

namespace {
// Byte 0 is least significant, so 10 00 00 00 reads as 16.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
} // namespace

Client::~Client() { close(); }

// Only the loopback address is used. TCP_NODELAY lets each small request leave at once; the result
// of setting it is not checked.
bool Client::connect(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void Client::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// send may write only part of the bytes, so the loop continues from the offset. MSG_NOSIGNAL turns
// a closed peer into a failed call instead of a SIGPIPE signal, and a return of zero also counts
// as failure.
bool Client::send(const std::vector<uint8_t>& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// Bytes 4 to 7 of the copied header are overwritten with the real payload size, so whatever length
// the caller put there is ignored.
bool Client::send(const Header& h, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> b(h.begin(), h.end());
    put32(b.data() + 4, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return send(b);
}

// Does one poll and at most one recv. A time-out, a poll error or an expired deadline answers
// false but leaves the client usable. A recv result of zero or less sets m_eof for good. Less than
// 1 ms remaining counts as expired.
bool Client::fill(std::chrono::steady_clock::time_point deadline) {
    if (m_eof || m_fd < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) return false;
    uint8_t buf[65536];
    ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0) {
        m_eof = true;
        return false;
    }
    m_buf.insert(m_buf.end(), buf, buf + n);
    return true;
}

// Example: with 40 bytes buffered and a length of 3, the first 35 bytes form the packet and 5
// bytes stay. Bytes still buffered after a time-out are kept for the next call.
std::optional<Pkt> Client::read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (m_buf.size() >= 32) {
            const uint32_t len = le32(m_buf.data() + 4);
            if (m_buf.size() >= 32 + size_t(len)) {
                Pkt p;
                std::copy(m_buf.begin(), m_buf.begin() + 32, p.h.begin());
                p.payload.assign(m_buf.begin() + 32, m_buf.begin() + 32 + len);
                m_buf.erase(m_buf.begin(), m_buf.begin() + 32 + len);
                return p;
            }
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

// Packets with other codes are dropped. The remaining time is recomputed on each pass, so the
// whole wait stays within timeout.
std::optional<Pkt> Client::read_code(uint8_t code, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto p = read(left);
        if (!p) return std::nullopt;
        if (p->code() == code) return p;
    }
}

// Incoming data is thrown away while waiting, so packets buffered before this call are lost. The
// loop ends only when m_eof is set or the deadline passes.
bool Client::closed_by_peer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_eof) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        m_buf.clear();
        fill(deadline);
    }
    return true;
}

Header header(uint8_t code, uint32_t payload_length) {
    Header h{};
    h[0] = code;
    put32(h.data() + 4, payload_length);
    return h;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Compared with plain_login, this request has no payload, bytes 8 to 23 filled with '*', and byte
// 27 set to 2 as in digest_login.
Header probe() {
    Header h = header(0xd2);
    h[3] = 0x60;
    memset(h.data() + 8, '*', 16);
    h[26] = 1;
    h[27] = 2;
    return h;
}

// The password goes in clear after "&&". For example, user "admin" with an empty password gives
// the 7-byte payload "admin&&".
std::vector<uint8_t> plain_login(const std::string& user, const std::string& password) {
    const std::string text = user + "&&" + password;
    Header h = header(0xd2, uint32_t(text.size()));
    h[3] = 0x60;
    h[26] = 1;
    std::vector<uint8_t> b(h.begin(), h.end());
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// The MD5 input is user, random and password joined with no separators. The payload is the user,
// "&&" and the 16 raw digest bytes, so its length is the user's length plus 18; "admin" gives 23.
std::vector<uint8_t> digest_login(const std::string& user, const std::string& password, const std::string& random) {
    const std::string joined = user + random + password;
    uint8_t digest[16];
    unsigned int len = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &len, EVP_md5(), nullptr);
    Header h = header(0xd2, uint32_t(user.size() + 18));
    h[3] = 0x60;
    h[26] = 1;
    h[27] = 2;
    std::vector<uint8_t> b(h.begin(), h.end());
    b.insert(b.end(), user.begin(), user.end());
    b.push_back('&');
    b.push_back('&');
    b.insert(b.end(), digest, digest + 16);
    return b;
}

// The login id goes little-endian into bytes 8 to 11. With aux set, bytes 12 and 13 are 2 and
// 0x11, and channel is ignored.
Header registration(uint32_t login_id, bool aux, int channel) {
    Header h = header(0xf1);
    put32(h.data() + 8, login_id);
    h[12] = aux ? 2 : 1;
    h[13] = aux ? 0x11 : uint8_t(channel);
    return h;
}

// Channel is 1-based. Its start flag overwrites one of the 0x02 bytes at header byte 7+channel, so
// channel 1 hits byte 8. Its sub flag goes in payload byte channel-1. Channels 1 to 16 keep both
// writes inside those areas.
std::vector<uint8_t> live48(int channel, bool start, bool sub) {
    Header h = header(0x11, 16);
    memset(h.data() + 8, 0x02, 16);
    h[7 + channel] = start ? 1 : 0;
    std::vector<uint8_t> b(h.begin(), h.end());
    b.resize(48, 0);
    b[32 + channel - 1] = sub ? 1 : 0;
    return b;
}

// Each frame is "QXAV", a total length at offset 12, a tag length at byte 22, tags, the payload,
// then "qxav" and the total again. A wrong checksum is only recorded in checksum_ok, whereas any
// framing error answers false.
bool parse_frames(const std::vector<uint8_t>& s, std::vector<Frame>& out, size_t* leftover) {
    size_t pos = 0;
    while (s.size() - pos >= 32) {
        const uint8_t* f = s.data() + pos;
        if (memcmp(f, "QXAV", 4) != 0) return false;
        const uint32_t total = le32(f + 12);
        // Totals are limited to 32 bytes up to 8 MiB. A frame not yet complete ends the walk
        // without error, and its bytes are counted as leftover.
        if (total < 32 || total > (8u << 20)) return false;
        if (s.size() - pos < total) break;
        const size_t ext = f[22];
        // Checking that 24+ext+8 fits inside total keeps the payload range between the tags and
        // the trailer non-negative.
        if (24 + ext + 8 > total || memcmp(f + total - 8, "qxav", 4) != 0 || le32(f + total - 4) != total)
            return false;
        Frame fr;
        fr.type = f[4];
        fr.date = le32(f + 16);
        unsigned sum = 0;
        for (int i = 0; i < 23; ++i) sum += f[i];
        fr.checksum_ok = uint8_t(sum) == f[23];
        // Fewer than 4 remaining tag bytes are ignored. An unknown tag byte, or an 0x82 tag
        // without room for 8 bytes, fails the whole parse.
        for (size_t k = 0; k + 4 <= ext;) {
            const uint8_t* t = f + 24 + k;
            // Sizes are stored divided by 8: a byte of 80 gives 640.
            if (t[0] == 0x80) fr.width = t[2] * 8, fr.height = t[3] * 8, k += 4;
            else if (t[0] == 0x81) fr.fps = t[3], k += 4;
            else if (t[0] == 0x83) fr.audio_format = t[2], fr.audio_rate = t[3], k += 4;
            else if (t[0] == 0x82 && k + 8 <= ext) fr.width = (t[4] | t[5] << 8) * 8, fr.height = (t[6] | t[7] << 8) * 8, k += 8;
            else if (t[0] == 0x88) k += 8;
            else return false;
        }
        fr.payload.assign(f + 24 + ext, f + total - 8);
        out.push_back(std::move(fr));
        pos += total;
    }
    // leftover is written only on success. On a false return, out may already hold the frames
    // parsed before the error.
    if (leftover) *leftover = s.size() - pos;
    return true;
}

// Only frames of type 0xfd or 0xfc are fed to the decoder. Errors from sending a packet are
// ignored, so a rejected packet just yields no picture. With no H.264 decoder, or if it cannot be
// opened, the result is empty.
std::vector<std::pair<int, int>> decode_h264(const std::vector<Frame>& frames) {
    std::vector<std::pair<int, int>> sizes;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return sizes;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return sizes;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(c, pic) == 0) {
            sizes.emplace_back(pic->width, pic->height);
            av_frame_unref(pic);
        }
    };
    for (auto& f : frames) {
        if (f.type != 0xfd && f.type != 0xfc) continue;
        av_new_packet(pkt, int(f.payload.size()));
        memcpy(pkt->data, f.payload.data(), f.payload.size());
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet puts the decoder into draining, so the pictures it still holds come out in the
    // last drain.
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return sizes;
}

// Every unit is fed whole, whatever its content. The stamp is read from plane 0 using that plane's
// line stride. One entry is added per decoded picture in output order, so the count can differ
// from the number of units.
std::vector<std::optional<uint32_t>> decode_h264_stamps(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<std::optional<uint32_t>> stamps;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return stamps;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return stamps;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(c, pic) == 0) {
            stamps.push_back(devsim::read_stamp(pic->data[0], pic->width, pic->height, pic->linesize[0]));
            av_frame_unref(pic);
        }
    };
    for (const auto& u : units) {
        av_new_packet(pkt, int(u.size()));
        memcpy(pkt->data, u.data(), u.size());
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return stamps;
}

} // namespace rawclient

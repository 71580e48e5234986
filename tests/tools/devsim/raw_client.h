// A scripted client for the simulated recorder's tests: raw sockets and hand-built requests, so
// that the tests check the recorder's bytes without any client library in between.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rawclient {

using Header = std::array<uint8_t, 32>;

struct Pkt {
    Header h{};
    std::vector<uint8_t> payload;
    uint8_t code() const { return h[0]; }
};

class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connect(uint16_t port);
    void close();
    bool send(const std::vector<uint8_t>& bytes);
    bool send(const Header& h, const std::vector<uint8_t>& payload = {});
    // The next packet, or nothing on time-out or close.
    std::optional<Pkt> read(std::chrono::milliseconds timeout);
    // The next packet with this code (others are skipped).
    std::optional<Pkt> read_code(uint8_t code, std::chrono::milliseconds timeout);
    // True when the peer closed the connection within the time.
    bool closed_by_peer(std::chrono::milliseconds timeout);

private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    int m_fd = -1;
    std::vector<uint8_t> m_buf;
    bool m_eof = false;
};

Header header(uint8_t code, uint32_t payload_length = 0);
std::vector<uint8_t> bytes_of(const std::string& s);

// The login exchanges as the phone sends them.
Header probe();
std::vector<uint8_t> plain_login(const std::string& user, const std::string& password);
std::vector<uint8_t> digest_login(const std::string& user, const std::string& password, const std::string& random);
Header registration(uint32_t login_id, bool aux, int channel);
// 0x11 live start/stop, 48-byte form (up to 16 channels).
std::vector<uint8_t> live48(int channel, bool start, bool sub);

// A "QXAV" frame cut out of a media stream.
struct Frame {
    uint8_t type = 0;
    uint32_t date = 0;
    int width = 0, height = 0, fps = 0;     // from tags 0x80 / 0x81
    int audio_format = -1, audio_rate = -1; // from tag 0x83
    bool checksum_ok = false;
    std::vector<uint8_t> payload;
};

// Splits concatenated media-packet payloads into frames; false when the stream is malformed.
bool parse_frames(const std::vector<uint8_t>& stream, std::vector<Frame>& out, size_t* leftover = nullptr);

// Decodes H.264 access units with libavcodec; answers the sizes of the pictures produced.
std::vector<std::pair<int, int>> decode_h264(const std::vector<Frame>& frames);
// Decodes H.264 access units with libavcodec; answers, picture by picture, the clock drawn into
// it (tools/devsim/Stamp.h), or nothing where none can be read.
std::vector<std::optional<uint32_t>> decode_h264_stamps(const std::vector<std::vector<uint8_t>>& units);

} // namespace rawclient

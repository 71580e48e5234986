// The data paths of a peer connection, as cores without sockets or clocks:
// - message mode (peers below version 36): a message of up to 10,400 bytes cut into fragments of
//   1,300 bytes, acknowledged through probes and marks, with the delivery statistics that set the
//   probe interval and the message size limit;
// - stream mode (version 36 or later): the framing of messages (8-byte header) inside the byte
//   stream of the reliable UDP stream.
#pragma once

#include "sdk/p2p/PeerDatagrams.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace p2p {

// Delivery statistics of message mode.
struct MessageStats {
    uint64_t datagrams_sent = 0; // fragments, probes and resends
    uint64_t resent = 0;         // fragments sent again
    double accumulated_us = 0;   // delivery times added up
    float loss_ratio = 0;
    double mean_us = 50000; // mean delivery time per datagram
    double probe_basis = 100000;
    int rate_kbps = 0; // estimated rate, KB/s
    size_t size_limit = kMaxMessage;

    // A message of `fragments` fragments was acknowledged whole e_us after its first transmission
    // (0 or less: not measurable, counted as 1,000).
    void delivered(int64_t e_us, unsigned fragments);
    // Milliseconds between probes for a message of `fragments` fragments, within [min_ms, max_ms].
    int probe_interval_ms(unsigned fragments, int min_ms, int max_ms) const;
};

// The sending side of one message at a time.
class FragmentSender {
public:
    enum class Ack { Ignored, Missing, Complete };

    // Prepares a message: false for an empty one or one above 10,400 bytes.
    bool begin(uint16_t message, uint16_t sub_id, uint16_t value, const uint8_t* data, size_t len, bool ack,
               bool encrypt);
    unsigned count() const { return m_count; }
    uint16_t message() const { return m_message; }
    bool wants_ack() const { return m_ack; }
    bool active() const { return m_active; }
    void finish() { m_active = false; }

    // The datagram of fragment i, its send count raised; null once it was sent max_sends times.
    const std::vector<uint8_t>* transmit(unsigned i, int max_sends);
    // A probe (header only, index = count) with its own send count raised.
    std::vector<uint8_t> probe();
    // An acknowledgement: Ignored when it is not for the current message; else the fragments
    // still missing are listed (Missing) or the message is complete.
    Ack on_ack(const FragmentAck& a, std::vector<unsigned>& missing);

private:
    bool m_active = false;
    bool m_ack = false;
    uint16_t m_message = 0;
    unsigned m_count = 0;
    uint8_t m_probe_sends = 0;
    FragmentHeader m_probe_header;
    std::array<std::vector<uint8_t>, kMaxFragments> m_datagrams;
    std::array<int, kMaxFragments> m_sends{};
};

// The receiving side: one message kept at a time.
class FragmentReceiver {
public:
    struct Result {
        bool deliver = false;       // a whole message is ready (message(), total(), ...)
        std::vector<uint8_t> reply; // a 2006 to send back (answer to a probe)
    };
    // A 2005 datagram, whole. Malformed ones are dropped (an empty result).
    Result on_datagram(const uint8_t* data, size_t len);

    const uint8_t* data() const { return m_buf.data(); }
    size_t total() const { return m_total; }
    uint16_t sub_id() const { return m_sub; }
    uint16_t value() const { return m_value; }
    uint64_t dropped() const { return m_dropped; }

private:
    bool complete() const;

    bool m_have = false;
    bool m_delivered = false;
    uint16_t m_message = 0;
    uint8_t m_count = 0;
    uint32_t m_total = 0;
    uint16_t m_sub = 0, m_value = 0;
    std::array<bool, kMaxFragments> m_marks{};
    std::array<uint8_t, kMaxMessage> m_buf{};
    uint64_t m_dropped = 0;
};

// The 8-byte header of a message in stream mode: u16 sub id, u16 second value, u32 length.
void write_stream_header(uint8_t* p, uint16_t sub_id, uint16_t value, uint32_t length);

// Splits the byte stream of stream mode into messages. Sub id 0 carries the device protocol's
// bytes, handed on piece by piece as they arrive; any other sub id is a media unit, handed on
// whole once all its bytes are in. A unit longer than frame_max is skipped (counted as dropped).
class StreamDeframer {
public:
    using RecvFn = std::function<void(const uint8_t* data, size_t len)>;
    using FrameFn = std::function<void(uint16_t sub_id, uint16_t value, const uint8_t* data, size_t len)>;

    StreamDeframer(size_t frame_max, RecvFn on_recv, FrameFn on_frame);
    void feed(const uint8_t* p, size_t n);
    uint64_t dropped() const { return m_dropped; }

private:
    size_t m_frame_max;
    RecvFn m_on_recv;
    FrameFn m_on_frame;
    uint8_t m_header[kStreamHeader] = {};
    size_t m_header_have = 0;
    uint16_t m_sub = 0, m_value = 0;
    uint32_t m_left = 0; // bytes of the current message still to come
    bool m_skip = false;
    std::vector<uint8_t> m_frame;
    uint64_t m_dropped = 0;
};

} // namespace p2p

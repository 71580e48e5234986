// The server's datagram helpers: sealed tails, addresses, and a bound socket sending to itself on
// loopback.
#include "tools/rendezvous/Datagram.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using kry::get_le16;
using kry::put_le32;

TEST(RendezvousDatagram, SealEncryptsOnlyTheTailWithTheFirstSixteenBytesAsKey) {
    // A zero-filled 48-byte frame with command 1013; the magic at byte 0 and the command at byte 2
    // are little-endian 16-bit values, as the socket test below reads them.
    auto d = rdv::frame(1013, 48);
    put_le32(&d[4], 1);
    put_le32(&d[8], 30);
    put_le32(&d[12], 0x5F000000u);
    const std::string key_text = "C3D4E5F6A7B8C9D0E1F2A3B4C5D6E7";
    // A 31-byte field at offset 16 for 30 characters of text.
    rdv::put_text(d, 16, key_text, 31);
    const std::vector<uint8_t> before = d;
    // Encrypts the 32 bytes from offset 16, keyed by the 16 bytes before them.
    rdv::seal(d, 16, 32);
    EXPECT_TRUE(std::equal(d.begin(), d.begin() + 16, before.begin())) << "the key part is left as it is";
    EXPECT_NE(std::memcmp(&d[16], &before[16], 32), 0);
    // Decrypting in place with the same first 16 bytes as key reverses the seal and gives the text
    // back.
    rdv::tea_crypt(&d[16], 32, d.data(), true);
    EXPECT_EQ(rdv::text_at(&d[16], 32), key_text);
}

TEST(RendezvousDatagram, PutTextStaysInsideItsField) {
    std::vector<uint8_t> d(12, 0xEE);
    // A field of width 4 takes "ABCD" only; the bytes just outside it, at 1 and 6, keep their
    // 0xEE.
    rdv::put_text(d, 2, "ABCDEFGHIJ", 4);
    EXPECT_EQ(std::string(d.begin() + 2, d.begin() + 6), "ABCD");
    EXPECT_EQ(d[1], 0xEE);
    EXPECT_EQ(d[6], 0xEE);
}

TEST(RendezvousDatagram, PeersParseOnlyFromDottedAddresses) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t ip;
    };
    // Only four dotted decimal parts, each up to 255, parse; ip holds the address as a number,
    // most significant part first, and ip_text gives the dotted text back.
    const Case cases[] = {
        {"127.0.0.2", true, 0x7F000002u},
        {"10.1.2.3", true, 0x0A010203u},
        {"", false, 0},
        {"127.0.0", false, 0},
        {"host.example", false, 0},
        {"256.1.1.1", false, 0},
    };
    for (const auto& c : cases) {
        rdv::Peer p;
        EXPECT_EQ(rdv::parse_peer(c.text, 8000, p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p.ip, c.ip) << c.text;
            EXPECT_EQ(p.port, 8000);
            EXPECT_EQ(p.ip_text(), c.text);
        }
    }
}

TEST(RendezvousDatagram, BoundSocketLearnsItsPortAndReceivesWhatIsSent) {
    rdv::Peer at;
    // Port 0 lets bind_udp pick a port, which it writes back into `at`.
    ASSERT_TRUE(rdv::parse_peer("127.0.0.1", 0, at));
    const int fd = rdv::bind_udp(at);
    ASSERT_GE(fd, 0);
    EXPECT_NE(at.port, 0);
    const auto d = rdv::frame(1022, 8);
    // Sent to the socket's own address, so the same socket receives it.
    EXPECT_TRUE(rdv::send_datagram(fd, at, d.data(), d.size()));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    uint8_t buf[64];
    ASSERT_EQ(::recv(fd, buf, sizeof buf, 0), 8);
    EXPECT_EQ(get_le16(buf), rdv::kMagic);
    EXPECT_EQ(get_le16(buf + 2), 1022);
    ::close(fd);
    // A descriptor of -1 makes send_datagram return false.
    EXPECT_FALSE(rdv::send_datagram(-1, at, d.data(), d.size()));
}

// The LAN search datagrams: the 32-byte request and the reading of an answer. Plain functions, no
// sockets, so they can be checked byte by byte.
#pragma once

#include "sdk/net/LanSearchSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kLanRequestSize = 32;
constexpr size_t kLanAnswerMaxRead = 1024; // at most this much of an answer is read
constexpr size_t kLanAnswerMinSize = 100;  // an answer carries the TCP port at bytes 98-99

std::array<uint8_t, kLanRequestSize> lanSearchRequest();

// The device's TCP port from an answer of len bytes; false when the datagram is too short to be
// an answer (it is then ignored).
bool lanSearchAnswerPort(const uint8_t* data, size_t len, int* port);

// The media frame parser: a plain module around a ring buffer. The owner feeds it received bytes
// in pieces of any size and takes complete "QXAV" (or "DHAV") frames out as FrameInfo records.
// Every operation answers a 32-bit result code. No lock: one thread per parser.
#pragma once

#include <cstdint>

#include "sdk/media/FrameInfo.h"

// Result codes.
enum : uint32_t {
    FRAME_PARSER_OK = 0,
    FRAME_PARSER_NO_FRAME = 0xa0000001,   // fewer than 48 bytes, or no magic
    FRAME_PARSER_INCOMPLETE = 0xa0000002, // a frame has begun but not all of its bytes are there
    FRAME_PARSER_NO_MEMORY_STATE = 0x80000000,
    FRAME_PARSER_NO_MEMORY_FRAME = 0x80000001,
    FRAME_PARSER_NO_MEMORY_RING = 0x80000002,
    FRAME_PARSER_NULL_PARSER = 0xf0000001,
    FRAME_PARSER_NULL_DATA = 0xf0000002,
    FRAME_PARSER_NULL_RECORD = 0xf0000003,
};

constexpr uint32_t kFrameParserRingSize = 524288;
constexpr uint32_t kFrameParserFrameBufferSize = 829440;
constexpr uint32_t kFrameHeaderSize = 24;
constexpr uint32_t kFrameTrailerSize = 8;
constexpr uint32_t kFrameMinSize = 48;   // shortest frame the parser looks at
constexpr uint32_t kFrameMaxExtension = 44;

struct FrameParser {
    uint8_t* ring = nullptr;         // kFrameParserRingSize bytes
    uint8_t* frame_buffer = nullptr; // kFrameParserFrameBufferSize bytes: the frame last returned
    uint32_t read_pos = 0;
    uint32_t write_pos = 0;
    uint32_t fill = 0;
};

uint32_t frame_parser_create(FrameParser** out);
uint32_t frame_parser_destroy(FrameParser* parser);
// Appends bytes to the ring. When they do not fit in the free space the ring is emptied first. An
// input longer than the whole ring keeps only its last kFrameParserRingSize bytes.
uint32_t frame_parser_input(FrameParser* parser, const uint8_t* data, uint32_t length);
// Offset from the read position of the first occurrence of the pattern, or -1.
int32_t frame_parser_find(const FrameParser* parser, const uint8_t* pattern, uint32_t n);
// Copies min(n, fill) bytes from the read position without consuming them; answers the count.
uint32_t frame_parser_peek(const FrameParser* parser, uint8_t* dest, uint32_t n);
// Takes the next complete frame out of the ring. The record's pointers stay valid until the next
// call on this parser.
uint32_t frame_parser_next_frame(FrameParser* parser, FrameInfo* info);

// G.711 A-law and mu-law (ITU-T G.711): 16-bit linear PCM (little-endian bytes) to one byte per
// sample and back. Both directions always succeed.
#pragma once

#include <cstdint>

uint8_t g711_alaw_from_linear(int16_t sample);
int16_t g711_linear_from_alaw(uint8_t code);

// Encodes pcmLen bytes of 16-bit PCM into pcmLen / 2 A-law bytes; answers that count.
int g711_alaw_encode(const uint8_t* pcm, int pcmLen, uint8_t* out);
// Decodes len A-law bytes into 2 * len bytes of 16-bit PCM; answers that count.
int g711_alaw_decode(const uint8_t* alaw, int len, uint8_t* pcmOut);

// Mu-law: the 14-bit magnitude (with the bias of 33) in eight segments, all bits inverted.
uint8_t g711_ulaw_from_linear(int16_t sample);
int16_t g711_linear_from_ulaw(uint8_t code);

// Writes the alarm sound: a short two-tone alert (880 Hz and 660 Hz, alternating three times),
// 16-bit mono PCM at 22050 Hz, each tone faded in and out so that it does not click.
//   make_alarm_wav OUT.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {
// Every duration becomes a sample count through this rate; 0.16 s, for example, is 3528 samples.
constexpr int kRate = 22050;

// Writes the low byte first, the little-endian order of WAV fields.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}
void tag(std::vector<uint8_t>& b, const char* t) {
    b.insert(b.end(), t, t + 4);
}

// Appends a sine wave at 0.6 of full scale, so the peak is about 19660. A linear ramp shapes the
// first and the last 110 samples; kRate / 200 is 110 after integer division.
void tone(std::vector<int16_t>& pcm, double hz, double seconds) {
    const int n = int(seconds * kRate);
    const int fade = kRate / 200;  // 5 ms
    for (int i = 0; i < n; ++i) {
        double env = 1.0;
        if (i < fade) env = double(i) / fade;
        // At i = n - 1 the envelope is 0, so each tone ends on silence. When a tone is shorter
        // than two fades, this fade-out overrides the fade-in.
        if (n - 1 - i < fade) env = double(n - 1 - i) / fade;
        const double s = std::sin(2 * M_PI * hz * i / kRate) * env * 0.6;
        pcm.push_back(int16_t(std::lround(s * 32767)));
    }
}
void silence(std::vector<int16_t>& pcm, double seconds) {
    pcm.insert(pcm.end(), size_t(seconds * kRate), 0);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_alarm_wav OUT.wav\n");
        return 2;
    }
    std::vector<int16_t> pcm;
    // One pass lasts 0.43 s: 3528 + 661 + 3528 + 1764 = 9481 samples, with 0.03 s truncated to
    // 661. Three passes make 28443 samples, or 56886 data bytes.
    for (int i = 0; i < 3; ++i) {
        tone(pcm, 880, 0.16);
        silence(pcm, 0.03);
        tone(pcm, 660, 0.16);
        silence(pcm, 0.08);
    }
    const uint32_t dataBytes = uint32_t(pcm.size() * 2);
    std::vector<uint8_t> b;
    tag(b, "RIFF");
    // The RIFF size counts everything after this field: "WAVE" (4 bytes), the fmt chunk (8 + 16)
    // and the data header (8) make 36, plus the sample bytes.
    put32(b, 36 + dataBytes);
    tag(b, "WAVE");
    tag(b, "fmt ");
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, 1);  // mono
    put32(b, kRate);
    // The byte rate is the rate times 2 bytes per mono 16-bit sample; the block align of 2 and the
    // 16 bits per sample follow.
    put32(b, kRate * 2);
    put16(b, 2);
    put16(b, 16);
    tag(b, "data");
    put32(b, dataBytes);
    // A negative sample is written as its two's-complement bit pattern.
    for (int16_t s : pcm) put16(b, uint16_t(s));
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "make_alarm_wav: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

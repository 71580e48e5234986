/*
 * Checks SystemSound: loading PCM WAV files written on the fly into a per-process temporary
 * directory, the silent sound returned for a missing, broken or unknown file, overlapping
 * non-blocking playback, the built-in alarm sound, and vibration counting. writeWav produces the
 * 44-byte canonical header followed by patterned sample data. The counters soundsStarted,
 * soundsPlayed, soundsActive and vibrationCount are static, so tests compare against values read
 * just before acting rather than against absolute numbers.
 */
#include "platform/audio/SystemSound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using audio::SystemSound;
namespace fs = std::filesystem;

namespace {

// Little-endian writers: the low byte goes first, and for 32 bits the low 16 bits go first, as the
// WAV header requires.
void put16(std::ofstream& f, uint16_t v) { f.put(char(v & 0xff)).put(char(v >> 8)); }
void put32(std::ofstream& f, uint32_t v) { put16(f, uint16_t(v & 0xffff)), put16(f, uint16_t(v >> 16)); }

// A PCM WAV file of `samples` frames.
std::string writeWav(const fs::path& path, int rate, int channels, int bits, uint32_t samples) {
    std::ofstream f(path, std::ios::binary);
    // For 8000 Hz mono 16-bit with 800 frames, this is 800 × 2 = 1600 bytes; the RIFF size written
    // next adds the 36 header bytes that follow it.
    const uint32_t bytes = samples * uint32_t(channels * bits / 8);
    f.write("RIFF", 4);
    put32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, uint16_t(channels));
    put32(f, uint32_t(rate));
    // Byte rate, then block align: 16000 and 2 for 8000 Hz mono 16-bit.
    put32(f, uint32_t(rate * channels * bits / 8));
    put16(f, uint16_t(channels * bits / 8));
    put16(f, uint16_t(bits));
    f.write("data", 4);
    put32(f, bytes);
    for (uint32_t i = 0; i < bytes; ++i)
        f.put(char(i * 13));
    return path.string();
}

class SystemSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrently running test processes out of each other's
        // directories; TearDown deletes the directory with its contents.
        dir = fs::temp_directory_path() / ("systemsound-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

} // namespace

TEST_F(SystemSoundTest, LoadsWavFilesAs16BitPcm) {
    struct Case {
        int rate, channels, bits;
        uint32_t frames;
    };
    // The 8-bit case checks widening: 1000 mono frames are expected to take 2000 bytes once
    // loaded.
    for (Case c : {Case{8000, 1, 16, 800}, Case{22050, 2, 16, 441}, Case{11025, 1, 8, 1000}}) {
        auto s = SystemSound::fromFile(writeWav(dir / "a.wav", c.rate, c.channels, c.bits, c.frames));
        ASSERT_TRUE(s->isValid()) << c.rate;
        EXPECT_NE(s->soundID(), SystemSound::kVibrateSoundID);
        EXPECT_EQ(s->sampleRate(), c.rate);
        EXPECT_EQ(s->channels(), c.channels);
        EXPECT_EQ(s->byteSize(), size_t(c.frames) * size_t(c.channels) * 2);
    }
}

TEST_F(SystemSoundTest, MissingOrBrokenFileGivesASilentSound) {
    std::ofstream(dir / "junk.wav") << "not a wave file at all";
    for (auto s : {SystemSound::fromFile((dir / "none.wav").string()), SystemSound::fromFile((dir / "junk.wav").string()),
                   SystemSound::named("no-such-sound.wav")}) {
        EXPECT_FALSE(s->isValid());
        // A failed load has sound id 0. Playing it does nothing audible, and the play is still
        // counted in playCount but not in the static started or played counters.
        EXPECT_EQ(s->soundID(), 0u);
        uint64_t before = SystemSound::soundsStarted();
        const uint64_t playedBefore = SystemSound::soundsPlayed();
        s->play();
        EXPECT_EQ(s->playCount(), 1u);
        EXPECT_EQ(SystemSound::soundsStarted(), before);
        EXPECT_EQ(SystemSound::soundsPlayed(), playedBefore);
    }
}

TEST_F(SystemSoundTest, PlaysOverlapWithoutWaitingAndAreReclaimed) {
    // 8000 frames at 8000 Hz last 1 s, long enough that both plays overlap.
    auto s = SystemSound::fromFile(writeWav(dir / "beep.wav", 8000, 1, 16, 8000)); // 1 s
    ASSERT_TRUE(s->isValid());
    uint64_t before = SystemSound::soundsStarted();
    const uint64_t playedBefore = SystemSound::soundsPlayed();
    s->play();
    s->play();
    // Both returned before their sound ended, and both play at once.
    EXPECT_EQ(SystemSound::soundsStarted(), before + 2);
    EXPECT_EQ(SystemSound::soundsPlayed(), playedBefore + 2);
    // soundsActive counts sounds still playing. It falls back to 0 as each one finishes, and the
    // loop polls for that for up to 10 s.
    EXPECT_EQ(SystemSound::soundsActive(), 2u);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (SystemSound::soundsActive() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(SystemSound::soundsActive(), 0u);
}

TEST(SystemSound, TheApplicationsAlarmSoundLoads) {
    auto alarm = SystemSound::named("alarm.wav");
    ASSERT_TRUE(alarm->isValid()) << "alarm.wav is built into the build tree's resources";
    EXPECT_GT(alarm->byteSize(), 0u);
    alarm->play();
    EXPECT_EQ(alarm->playCount(), 1u);
}

TEST(SystemSound, VibrationIsCounted) {
    uint64_t before = SystemSound::vibrationCount();
    SystemSound::vibrate();
    auto v = SystemSound::vibration();
    EXPECT_EQ(v->soundID(), SystemSound::kVibrateSoundID);
    v->play();
    v->play();
    // One vibrate call plus two plays of the vibration sound add three to vibrationCount.
    EXPECT_EQ(SystemSound::vibrationCount(), before + 3);
}

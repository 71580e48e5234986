// Streams of the device object against the simulated recorder: live video, playback with seek,
// speed and back-pressure, download into a local file, the zero channel, talk, local recording.
#include "DeviceRig.h"

#include "sdk/media/mp4/RecordManager_qxkry.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// A file of the recorder's list: 60 s on channel 1 from 2024-05-06 08:00:00.
DirInfo firstFile(DeviceRig& rig) {
    std::tm end{};
    end.tm_year = 124, end.tm_mon = 4, end.tm_mday = 6, end.tm_hour = 23, end.tm_isdst = -1;
    std::tm start = end;
    start.tm_hour = 0;
    EXPECT_EQ(rig.dev->searchVideoFile_videoNum(1, std::mktime(&start), std::mktime(&end)), 1);
    std::lock_guard<std::mutex> l(rig.listener.mu);
    if (rig.listener.fileResults.empty() || rig.listener.fileResults.back().empty()) {
        ADD_FAILURE() << "no recorded file listed";
        return DirInfo{};
    }
    return rig.listener.fileResults.back().front();
}

devsim::Settings withFiles(devsim::Settings s, int seconds = 60) {
    s.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, s.channels, 2, seconds, 30);
    return s;
}

std::vector<devsim::Command> pauses(DeviceRig& rig, uint8_t byte1) {
    std::vector<devsim::Command> out;
    for (auto& c : rig.sim->commands(devsim::cmd::kPauseFile))
        if (c.header[1] == byte1) out.push_back(c);
    return out;
}

} // namespace

TEST(DeviceStreams, LiveStreamStartRestartSilenceAndRecording) {
    TempDir docs;
    DeviceRig rig;
    rig.records->setDocuments(docs.path);
    DeviceSettings ds = fastSettings();
    ds.firstFrameTimeout = 600ms;
    ASSERT_TRUE(rig.start(smallSim(), ds));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    ASSERT_GT(dev.connectVideoToDevice_videoNum(1), 100);
    ASSERT_GT(dev.connectVideoToDevice_videoNum(2), 100);
    EXPECT_EQ(dev.startRecord_videoNum(1), -1); // not playing

    EXPECT_EQ(dev.requestVideoFromDevice_videoNum(1, 0), 1);
    EXPECT_EQ(rig.sim->live_streams(), (std::map<int, int>{{1, 0}}));
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.livePictures >= 3; }));
    {
        std::lock_guard<std::mutex> l(rig.listener.mu); // the decoder thread still writes them
        EXPECT_EQ(rig.listener.liveW, 160);
        EXPECT_EQ(rig.listener.liveH, 128);
        EXPECT_EQ(rig.listener.liveChannel, 1);
    }
    EXPECT_GT(dev.get_videoDataFlow(), 0u);
    EXPECT_EQ(dev.ptzControl_videoNum(1, 3), 1);
    EXPECT_EQ(dev.advancedPTZControl_videoNum(1, 5, 9), 1); // not a mapped type: nothing sent
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kPtz, 1, 2s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.sim->count(devsim::cmd::kPtz), 1u);

    // Local recording of the playing channel.
    EXPECT_EQ(dev.startRecord_videoNum(1), 1);

    // A restart of the playing channel (the sub stream) leaves one decoder running.
    const int threadsPlaying = threadCount();
    EXPECT_EQ(dev.requestVideoFromDevice_videoNum(1, 1), 1);
    EXPECT_TRUE(rig.listener.waitFor([&] { return rig.listener.liveW == 96; }));
    // The replaced decoder's threads end: the count comes back to what one decoder needs.
    bool settled = false;
    for (int i = 0; i < 150 && !settled; ++i) {
        settled = threadCount() <= threadsPlaying;
        if (!settled) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(settled) << threadCount() << " threads, " << threadsPlaying << " while playing once";

    // Record a good second of pictures (the file begins at the first key frame).
    const int recorded = [&] {
        std::lock_guard<std::mutex> l(rig.listener.mu);
        return rig.listener.livePictures;
    }();
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.livePictures >= recorded + 30; }));
    dev.stopRecord_videoNum(1);
    // The recording began on the main stream. When a key frame of it came before the restart, that
    // part is a file of its own (the sub stream's parameter sets start a new file); otherwise the
    // main stream gave nothing decodable and there is only the sub stream's file.
    const auto files = rig.recordings();
    ASSERT_GE(files.size(), 1u);
    ASSERT_LE(files.size(), 2u);
    std::vector<Mp4Probe> probes;
    for (const auto& f : files) probes.push_back(probeMp4(f));
    const auto sub = std::find_if(probes.begin(), probes.end(), [](const Mp4Probe& p) { return p.width == 96; });
    ASSERT_NE(sub, probes.end()) << "no file of the sub stream's pictures";
    for (const auto& p : probes) {
        EXPECT_TRUE(p.opened && p.h264);
        if (&p != &*sub) {
            EXPECT_EQ(p.width, 160) << "the other file is the main stream's";
        }
    }
    const Mp4Probe probe = *sub;
    EXPECT_TRUE(probe.opened);
    EXPECT_TRUE(probe.h264);
    EXPECT_GT(probe.packets, 5);
    EXPECT_GT(probe.pictures, 5);

    // Silence: no first frame within the limit, and no decoder left.
    rig.sim->set_stall(true);
    EXPECT_EQ(dev.requestVideoFromDevice_videoNum(2, 0), -12);
    EXPECT_FALSE(dev.videoChannel(2)->hasDecoder());
    rig.sim->set_stall(false);

    EXPECT_EQ(dev.stopVideoFromDevice_videoNum(1, 1), 1);
    EXPECT_FALSE(dev.videoChannel(1)->hasDecoder());
    EXPECT_EQ(dev.stopAllVideoFromDevice(), 1);
    // Starts of 1 (twice) and 2, the stop of 1, the stop of all.
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kLiveStream, 5, 2s));
    EXPECT_TRUE(rig.sim->live_streams().empty());
    EXPECT_EQ(dev.stopVideoFromDevice_videoNum(3, 0), -2);
}

// Once a channel has carried a stream, frames of it may still arrive after a new request and say
// nothing about it. Here the recorder acts on each live request late while the old stream goes on:
// the request answers only once the recorder has taken it (the new stream is what it sends by
// then), and a request it drops fails although old frames were still arriving.
TEST(DeviceStreams, ARequestOnAChannelThatCarriedAStreamCountsOnlyWhatTheRecorderTook) {
    DeviceRig rig;
    DeviceSettings ds = fastSettings();
    ds.main.answerTimeout = 1500ms; // the dropped request's heartbeat is never answered
    ASSERT_TRUE(rig.start(smallSim(), ds));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    ASSERT_GT(dev.connectVideoToDevice_videoNum(1), 100);
    ASSERT_EQ(dev.requestVideoFromDevice_videoNum(1, 0), 1);
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.livePictures >= 2; }));

    devsim::Faults late;
    late.late_ms[devsim::cmd::kLiveStream] = 400;
    rig.sim->set_faults(late);
    // A restart on the other stream, as the stream switch does it: stop, then request.
    EXPECT_EQ(dev.stopVideoFromDevice_videoNum(1, 0), 1);
    EXPECT_EQ(dev.requestVideoFromDevice_videoNum(1, 1), 1);
    EXPECT_EQ(rig.sim->live_streams(), (std::map<int, int>{{1, 1}}));
    // A retry while it plays.
    EXPECT_EQ(dev.requestVideoFromDevice_videoNum(1, 0), 1);
    EXPECT_EQ(rig.sim->live_streams(), (std::map<int, int>{{1, 0}}));

    devsim::Faults drop = late;
    drop.drop.insert(devsim::cmd::kLiveStream); // the recorder closes the connection instead
    rig.sim->set_faults(drop);
    EXPECT_LT(dev.requestVideoFromDevice_videoNum(1, 1), 1);
    EXPECT_FALSE(dev.videoChannel(1)->hasDecoder());
}

// A recorder that answers a live request at once with its key frame: the decoder is there before
// the request goes out, so that frame is shown and the first picture does not wait a whole
// key-frame interval (four seconds here).
TEST(DeviceStreams, AKeyFrameSentAtOnceIsTheFirstPicture) {
    DeviceRig rig;
    devsim::Settings s = smallSim();
    s.gop = 100;
    s.loop_frames = 100;
    s.first_frame_at_once = true;
    ASSERT_TRUE(rig.start(s));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    ASSERT_GT(dev.connectVideoToDevice_videoNum(1), 100);
    ASSERT_EQ(dev.requestVideoFromDevice_videoNum(1, 0), 1);
    EXPECT_TRUE(rig.listener.waitFor([&] { return rig.listener.livePictures >= 1; }, 2500ms));
    EXPECT_EQ(dev.stopAllVideoFromDevice(), 1);
}

TEST(DeviceStreams, PlaybackPositionsSpeedSeekAndStop) {
    DeviceRig rig;
    devsim::Settings s = withFiles(smallSim());
    s.playback_speed = 8;
    ASSERT_TRUE(rig.start(s));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    const DirInfo file = firstFile(rig);
    EXPECT_EQ(dev.startFileRecord(), -1); // nothing playing

    EXPECT_EQ(dev.requestVideoFile_videoNum(1, file), 1);
    EXPECT_TRUE(dev.isFilePlaying());
    EXPECT_TRUE(rig.sim->playing_file());
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.filePictures >= 5; }));
    {
        // The first pictures lie at the file's start (positions have a resolution of one second).
        std::lock_guard<std::mutex> l(rig.listener.mu);
        EXPECT_GE(rig.listener.filePercents.front(), 0.0);
        EXPECT_LT(rig.listener.filePercents.front(), 0.05);
        EXPECT_EQ(rig.listener.fileW, 160);
    }

    // Speed changes are local to the decoder; the device is told only to pause or continue.
    rig.sim->clear_commands();
    dev.pauseVideoFile();
    dev.slowPlayVideoFile();
    dev.quickPlayVideoFile();
    dev.continueVideoFile();
    dev.controlVideoFileData_pauseOrNot(true);
    dev.controlVideoFileData_pauseOrNot(false);
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kPauseFile, 2, 2s));
    auto cc = rig.sim->commands(devsim::cmd::kPauseFile);
    ASSERT_EQ(cc.size(), 2u);
    EXPECT_EQ(cc[0].header[1], 0); // pause
    EXPECT_EQ(cc[1].header[1], 1); // continue
    EXPECT_EQ(cc[0].header[8], 1);

    // Seek to the middle: pause, the offset, and the resume after the delay with a new decoder.
    rig.sim->clear_commands();
    dev.playVideoFile_videoNum(1, file, 0.5);
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kSeekFile, 1, 2s));
    EXPECT_EQ(pauses(rig, 0).size(), 1u);
    EXPECT_EQ(pauses(rig, 1).size(), 0u); // not yet
    const auto seek = rig.sim->commands(devsim::cmd::kSeekFile)[0];
    EXPECT_EQ(kry::get_le32(seek.header.data() + 16), uint32_t(file.fileLength() * 0.5));
    EXPECT_FALSE(dev.subChannel()->hasFileDecoder());
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kPauseFile, 2, 2s));
    EXPECT_EQ(pauses(rig, 1).size(), 1u);
    EXPECT_TRUE(dev.subChannel()->hasFileDecoder());
    // Pictures from the middle of the file follow (any still in flight from before the seek
    // come first).
    ASSERT_TRUE(rig.listener.waitFor([&] {
        return !rig.listener.filePercents.empty() && rig.listener.filePercents.back() > 0.45;
    }));
    {
        std::lock_guard<std::mutex> l(rig.listener.mu);
        EXPECT_LE(rig.listener.filePercents.back(), 1.0);
    }

    // Two seeks in a row, then a stop within the delay: no resume is sent, no decoder is left.
    rig.sim->clear_commands();
    dev.playVideoFile_videoNum(1, file, 0.2);
    dev.playVideoFile_videoNum(1, file, 0.3);
    EXPECT_EQ(dev.stopVideoFile_videoNum(1), 1);
    EXPECT_FALSE(dev.isFilePlaying());
    std::this_thread::sleep_for(dev.settings().seekResumeDelay + 300ms);
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kStopFile, 1, 2s));
    EXPECT_EQ(pauses(rig, 1).size(), 0u);
    EXPECT_FALSE(dev.subChannel()->hasFileDecoder());
    EXPECT_EQ(dev.startFileRecord(), -1);
}

TEST(DeviceStreams, PlaybackBackPressurePausesTheDevice) {
    DeviceRig rig;
    devsim::Settings s = withFiles(smallSim(), 600);
    s.main_width = 320, s.main_height = 240;
    s.gop = 1; // key frames only: big frames fill the queue sooner
    s.playback_speed = 100;
    s.label_channels = false;
    ASSERT_TRUE(rig.start(s));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    const DirInfo file = firstFile(rig);
    ASSERT_EQ(dev.requestVideoFile_videoNum(1, file), 1);
    // The application pauses and stops taking pictures; the queue runs full (4 MB, about 5 s over
    // one connection) and the device is asked to pause sending.
    dev.pauseVideoFile();
    bool paused = false;
    for (int i = 0; i < 200 && !paused; ++i) {
        paused = !pauses(rig, 0).empty();
        if (!paused) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(paused);
    EXPECT_TRUE(pauses(rig, 1).empty());
    EXPECT_EQ(pauses(rig, 0).front().header[8], 1); // the channel of the file
    // (Draining the queue below the resume mark takes seconds of decoding; the relay of that
    // direction is the same call with the other flag.)
    dev.continueVideoFile();
    EXPECT_EQ(dev.stopVideoFile_videoNum(1), 1);
}

TEST(DeviceStreams, DownloadIntoALocalFile) {
    TempDir docs;
    DeviceRig rig;
    rig.records->setDocuments(docs.path);
    devsim::Settings s = withFiles(smallSim(), 20);
    s.download_max_frames = 120;
    ASSERT_TRUE(rig.start(s));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    const DirInfo file = firstFile(rig);
    // A live recording runs beside the download's; each kind writes its own file, and stopping
    // one does not end the other.
    ASSERT_GT(dev.connectVideoToDevice_videoNum(2), 100);
    ASSERT_EQ(dev.requestVideoFromDevice_videoNum(2, 1), 1);
    ASSERT_EQ(dev.startRecord_videoNum(2), 1);
    EXPECT_EQ(dev.startDownRecord(), 1);
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.livePictures >= 15; }));
    dev.stopRecord_videoNum(2);
    ASSERT_EQ(dev.requestDownloadVideoFile_videoNum(1, file), 1);
    EXPECT_FALSE(dev.isFilePlaying());
    ASSERT_TRUE(rig.listener.waitFor(
        [&] { return !rig.listener.downPercents.empty() && rig.listener.downPercents.back() >= 1.0; }, 10s));
    dev.stopDownRecord();
    EXPECT_EQ(dev.stopVideoFileDown_videoNum(1), 1);
    EXPECT_FALSE(dev.subChannel()->hasDownDecoder());
    {
        std::lock_guard<std::mutex> l(rig.listener.mu);
        const auto& p = rig.listener.downPercents;
        EXPECT_GT(p.size(), 10u);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    }
    const auto files = rig.recordings();
    ASSERT_EQ(files.size(), 2u);
    std::vector<Mp4Probe> probes{probeMp4(files[0]), probeMp4(files[1])};
    std::sort(probes.begin(), probes.end(), [](auto& a, auto& b) { return a.width < b.width; });
    // The live channel's sub stream (96 wide) and the downloaded file (160 wide).
    EXPECT_TRUE(probes[0].h264);
    EXPECT_EQ(probes[0].width, 96);
    EXPECT_GE(probes[0].pictures, 5);
    EXPECT_TRUE(probes[1].h264);
    EXPECT_EQ(probes[1].width, 160);
    EXPECT_GE(probes[1].packets, 100);
    EXPECT_GE(probes[1].pictures, 100);
}

TEST(DeviceStreams, ZeroChannelAndItsRecording) {
    TempDir docs;
    DeviceRig rig;
    rig.records->setDocuments(docs.path);
    ASSERT_TRUE(rig.start(smallSim()));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    EXPECT_EQ(dev.startZeroRecord(), -1); // nothing playing
    EXPECT_EQ(dev.requestZeroVideo_param1(1, 2), 1);
    EXPECT_EQ(rig.sim->zero_channel_params(), (std::optional<std::pair<int, int>>{{1, 2}}));
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.filePictures >= 3; }));
    {
        std::lock_guard<std::mutex> l(rig.listener.mu);
        EXPECT_DOUBLE_EQ(rig.listener.filePercents.back(), 0.0);
    }
    EXPECT_EQ(dev.startZeroRecord(), 1);
    const int recorded = [&] {
        std::lock_guard<std::mutex> l(rig.listener.mu);
        return rig.listener.filePictures;
    }();
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.filePictures >= recorded + 25; }));
    dev.stopZeroRecord();
    EXPECT_EQ(dev.stopZeroVideo(), 1);
    EXPECT_FALSE(dev.subChannel()->hasDecoder());
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kLiveStream, 2, 2s));
    EXPECT_FALSE(rig.sim->zero_channel_on());
    EXPECT_EQ(dev.startZeroRecord(), -1); // stopped: nothing to record
    const auto files = rig.recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(probeMp4(files[0]).pictures, 3);
}

TEST(DeviceStreams, TalkRefusedAcceptedAndPaced) {
    DeviceRig rig;
    devsim::Settings s = smallSim();
    s.refuse_talk = true;
    ASSERT_TRUE(rig.start(s));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    EXPECT_EQ(dev.requestVoiceTalk(), -21);
    EXPECT_FALSE(dev.subChannel()->hasAudioDecoder());

    rig.sim->stop();
    s.refuse_talk = false;
    ASSERT_TRUE(rig.start(s));
    AVDevice& dev2 = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    EXPECT_EQ(dev2.requestVoiceTalk(), 1);
    EXPECT_TRUE(rig.sim->talk_open());
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.talkAudio >= 3; }));

    const std::vector<uint8_t> block(640, 0x10);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dev2.sendVoiceTalkData(block.data(), int(block.size())), 1);
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kTalk, 11, 5s)); // the start and ten frames
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(elapsed, 300ms); // one frame every 40 ms
    const auto frames = rig.sim->talk_frames();
    ASSERT_EQ(frames.size(), 10u);
    for (auto& f : frames) {
        EXPECT_EQ(f.bytes.size(), 364u);
        EXPECT_TRUE(f.well_formed);
        EXPECT_TRUE(f.during_talk);
    }
    EXPECT_EQ(dev2.stopVoiceTalk(), 1);
    EXPECT_FALSE(dev2.subChannel()->hasAudioDecoder());
    ASSERT_TRUE(rig.sim->wait_for_command(devsim::cmd::kTalk, 12, 2s));
    EXPECT_FALSE(rig.sim->talk_open());
}

TEST(DeviceStreams, ClosingWhileStreamsRun) {
    DeviceRig rig;
    ASSERT_TRUE(rig.start(smallSim()));
    AVDevice& dev = *rig.dev;
    ASSERT_EQ(rig.loginAndSub(), 4);
    ASSERT_GT(dev.connectVideoToDevice_videoNum(1), 100);
    ASSERT_EQ(dev.requestVideoFromDevice_videoNum(1, 1), 1);
    ASSERT_EQ(dev.requestZeroVideo_param1(0, 1), 1);

    // Channels come and go and the byte counters are read while frames are routed.
    std::atomic<bool> run{true};
    std::thread churn([&] {
        while (run) {
            dev.connectVideoToDevice_videoNum(2);
            dev.requestVideoFromDevice_videoNum(2, 1);
            dev.get_videoDataFlow();
            dev.disconnectVideoFromDevice_videoNum(2);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    run = false;
    churn.join();
    ASSERT_TRUE(rig.listener.waitFor([&] { return rig.listener.livePictures > 3 && rig.listener.filePictures > 3; }));

    // Releasing the device while both streams run: no callback reaches the listener afterwards.
    DeviceRouter::shared().remove(rig.dev.get());
    rig.dev.reset();
    int live = 0, file = 0;
    {
        std::lock_guard<std::mutex> l(rig.listener.mu);
        live = rig.listener.livePictures, file = rig.listener.filePictures;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> l(rig.listener.mu);
    EXPECT_EQ(rig.listener.livePictures, live);
    EXPECT_EQ(rig.listener.filePictures, file);
}

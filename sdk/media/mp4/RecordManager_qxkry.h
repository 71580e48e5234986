// A device's local recorder: names a file after the local start time in the recordings folder of
// its SDK runtime (kry::RecordFolder: the folder chosen, else "Record" under the Documents folder,
// read each time a file is opened) and feeds the H.264 or H.265 frames pushed to it, and the
// AAC sound when it is given a sound format, into an MP4 writer slot. One recorder serves every
// recording of its device, one at a time.
//
// A recording begins at its first key frame (H.264: an IDR picture or one that carries the
// sequence parameters; H.265: a random access picture or one that carries the video or sequence
// parameters) once size and frame rate are known: the frames before it could not be decoded.
//
// A file holds the pictures of one set of parameter sets. When a frame carries one that
// contradicts the file's (the stream changed: another picture size, a stream opened anew), the
// file is finished and the recording goes on in a new one, named as a recording's file is after
// the local time then, with the same channel and sound format, from that frame on when it is a
// key frame, else from the next key frame.
//
// Results: 1 success; pushData answers 0 for a frame not recorded because picture size or frame
// rate are not known yet or no key frame has come yet; -1 for a failure (no writer slot, no file, write error, not recording).
// start, push and stop may be called from different threads; they are serialised.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/media/mp4/Mp4Write.h"

namespace kry {
class RecordFolder;
}

class RecordManager_qxkry {
public:
    // Takes a writer slot; its files go to `folder` (null: none, and recordings cannot start).
    explicit RecordManager_qxkry(std::shared_ptr<const kry::RecordFolder> folder);
    ~RecordManager_qxkry(); // finishes a recording still running, gives the slot back
    RecordManager_qxkry(const RecordManager_qxkry&) = delete;
    RecordManager_qxkry& operator=(const RecordManager_qxkry&) = delete;

    // The operations on a runtime's recordings folder. While it names no folder (neither one
    // chosen nor a Documents folder), they fail.
    // Creates the recordings folder (and the folders above it) when missing; false when it cannot
    // be made or something that is not a folder holds its name.
    static bool createRecordFolder(const kry::RecordFolder& folder);
    // Path of the recordings folder ("" while it names none).
    static std::string getFilePathName(const kry::RecordFolder& folder);
    // Full paths of the recordings folder's entries with the extension "mp4", sorted by name.
    static std::vector<std::string> getArray(const kry::RecordFolder& folder);
    // Removes an entry of the recordings folder; anything outside it (or a folder) is refused.
    static bool deleteFilePath(const kry::RecordFolder& folder, const std::string& path);

    // Starts a new file named "yyyy-MM-dd_HH-mm-ss.mp4" after the local time; when that name is
    // taken, "yyyy-MM-dd_HH-mm-ss_1.mp4", "_2" and so on. 1, or -1 (no slot, no file, or a
    // recording of this recorder is already running, which then continues undisturbed).
    // videoCodec: 0 H.264 (the recorders' streams), 1 H.265.
    int startRecord(int videoCodec = 0);
    // One frame in Annex B form. Positive width, height and frame rate replace the stored
    // ones; while any of them is unknown since the start, or until the first key frame, the
    // frame is dropped (0). timeUs: when the stream shows it, in microseconds on the clock of its
    // sound's times (-1: not known; the frame then lasts 1/frame rate).
    int pushData(const uint8_t* data, int len, int width, int height, int frameRate, int64_t timeUs = -1);
    // The running recording keeps sound: AAC with this AudioSpecificConfig (channels where it names
    // none). Once a recording. 1, or -1 (nothing recording, set already, a configuration the file
    // can't hold).
    int setSound(const std::vector<uint8_t>& aacConfig, int channels);
    // One AAC frame of the recording's sound at timeUs (the clock of pushData's times; -1: right
    // after the frame before). Sound before the recording's first picture is cut at it. 1 kept,
    // 0 ignored (the recording keeps no sound), -1 failure (nothing recording, a bad frame).
    int pushSound(const uint8_t* data, int len, int64_t timeUs);
    // The device channel (from 1) the running recording shows, kept in the file as the comment
    // "channel N", which the recordings list reads back. -1 when nothing is recording.
    int setChannel(int channel);
    // Finishes the (last) file. 1, or -1 when nothing was recording or the file could not be completed.
    int stopRecord();
    // Finishes the file of every recorder of the process that is recording (the application is
    // about to end); answers how many were finished.
    static int finishAll();

    bool isRecording() const;
    // Path of the running (or last) recording's file (the newest, when it went on in a new one).
    std::string currentFilePath() const;
    // Clock used for file names (for tests); defaults to std::time.
    void setClock(std::function<std::time_t()> clock);

    // Writer state, as the data model names it.
    std::unique_ptr<Mp4Write> _mp4File;
    int64_t _mp4Handle = -1;
    int m_width = 0, m_height = 0, m_rate = 0;

private:
    // Takes a free name in the recordings folder and starts the writer's file there; the path, or
    // "" when no file could be made (m_lock held).
    std::string openFile();
    // Finishes the file and starts the next one with the recording's channel and sound format;
    // false (and the recording ends) when no new file could be made (m_lock held).
    bool continueInNewFile();

    const std::shared_ptr<const kry::RecordFolder> m_folder;
    mutable std::mutex m_lock;
    bool m_recording = false;
    bool m_started = false; // the first key frame has been written
    bool m_sound = false;   // the running recording has a sound track
    std::vector<uint8_t> m_soundConfig; // its format, for the files the recording goes on in
    int m_soundChannels = 0;
    std::string m_comment;  // the running recording's channel comment, "" none
    int m_codec = 0;
    std::string m_path;
    std::function<std::time_t()> m_clock;
};

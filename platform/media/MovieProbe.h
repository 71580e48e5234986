// What libavformat reads of a movie file, for the code that writes one and must say whether it
// worked (a clip download, for one): the number of video frames of its best video stream.
#pragma once

#include <cstdint>
#include <string>

namespace media {

// Video frames (packets of the best video stream) that libavformat reads from the file; -1 when
// it can't open the file, find its streams or a video stream in it.
int64_t videoFrameCount(const std::string& path);

// What a list of movies shows of one: its length and the device channel its recorder kept in it.
struct MovieFacts {
    double seconds = -1; // -1: not known (not a movie, or no length in it)
    int channel = 0;     // 0: none kept (a comment "channel N" names it)
};
MovieFacts movieFacts(const std::string& path);

// The file opens as a movie and holds at least one video frame.
inline bool isReadableMovie(const std::string& path) { return videoFrameCount(path) > 0; }

} // namespace media

// The ffprobe program's view of a movie's streams: an outside reader for the files the program
// writes. One entry per stream, its fields as ffprobe names them (codec_type, codec_name,
// codec_tag_string, sample_rate, channels, width, start_time, duration, nb_read_frames,
// nb_read_packets), frames and packets counted.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProbedStream {
    std::map<std::string, std::string> fields;
    std::string text(const std::string& key) const;
    // The field as a number; -1 when it is missing or not a number ("N/A").
    double number(const std::string& key) const;
};

// Empty when ffprobe failed (or is missing).
std::vector<ProbedStream> ffprobeStreams(const std::string& path);
// The first stream of a type ("video", "audio"), or nullptr.
const ProbedStream* firstStream(const std::vector<ProbedStream>& streams, const std::string& type);

} // namespace testsupport

/*
 * Runs ffprobe on a file through a shell pipe and turns each line of its compact output into one
 * ProbedStream, a map from field name to text. text and number read a field back, and firstStream
 * picks a stream by codec_type.
 */
#include "FfprobeStreams.h"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

std::string ProbedStream::text(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

double ProbedStream::number(const std::string& key) const {
    const std::string v = text(key);
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // Gives -1 both for an empty field and for text strtod cannot start on, such as "N/A". A
    // leading number with text after it still counts, so "25 fps" gives 25.
    return v.empty() || end == v.c_str() ? -1 : d;
}

std::vector<ProbedStream> ffprobeStreams(const std::string& path) {
    std::vector<ProbedStream> out;
    const std::string cmd = "ffprobe -v error -count_frames -count_packets -show_entries "
                            "stream=index,codec_type,codec_name,codec_tag_string,sample_rate,channels,width,"
                            "start_time,duration,nb_read_frames,nb_read_packets -of compact=p=0 '" +
                            path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[2048];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        ProbedStream s;
        // Splits the line on '|'. The <= bound lets the item after the last bar be read, so
        // "index=0|codec_type=video" gives two fields. Items without '=' are skipped.
        for (size_t at = 0; at <= l.size();) {
            size_t bar = l.find('|', at);
            if (bar == std::string::npos) bar = l.size();
            const std::string item = l.substr(at, bar - at);
            const size_t eq = item.find('=');
            if (eq != std::string::npos) s.fields[item.substr(0, eq)] = item.substr(eq + 1);
            at = bar + 1;
        }
        if (!s.fields.empty()) out.push_back(std::move(s));
    }
    // A nonzero exit status throws away every line already parsed, so a failed run and a failed
    // start both show up as an empty result.
    if (pclose(p) != 0) out.clear();
    return out;
}

const ProbedStream* firstStream(const std::vector<ProbedStream>& streams, const std::string& type) {
    // The pointer returned points into streams, so it is only good while that vector is unchanged.
    for (const auto& s : streams)
        if (s.text("codec_type") == type) return &s;
    return nullptr;
}

} // namespace testsupport

/*
 * Opens a movie file with libavformat, through the loaded MovieLibraries table, and reads facts
 * from it: the packet count of its best video stream, or its length and the channel number in its
 * "comment" metadata. Each call opens and closes the file itself. An empty path or a missing
 * library table gives the unknown answer: -1, or default facts.
 */
#include "platform/media/MovieProbe.h"

#include "platform/media/MovieLibraries.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <cstdio>

namespace media {

int64_t videoFrameCount(const std::string& path) {
    const MovieLibraries* av = path.empty() ? nullptr : MovieLibraries::get();
    AVFormatContext* fmt = nullptr;
    if (!av || av->avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return -1;
    int64_t frames = -1;
    if (av->avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int video = av->av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            // A video stream that yields no packets answers 0 rather than -1, so isReadableMovie
            // is false for it.
            frames = 0;
            AVPacket* pkt = av->av_packet_alloc();
            while (pkt && av->av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == video) ++frames;
                av->av_packet_unref(pkt);
            }
            av->av_packet_free(&pkt);
        }
    }
    av->avformat_close_input(&fmt);
    return frames;
}

MovieFacts movieFacts(const std::string& path) {
    MovieFacts facts;
    const MovieLibraries* av = path.empty() ? nullptr : MovieLibraries::get();
    AVFormatContext* fmt = nullptr;
    if (!av || av->avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return facts;
    if (av->avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->duration != AV_NOPTS_VALUE && fmt->duration >= 0)
        facts.seconds = double(fmt->duration) / AV_TIME_BASE;
    if (const AVDictionaryEntry* e = av_dict_get(fmt->metadata, "comment", nullptr, 0)) {
        int channel = 0;
        char rest = 0;
        // The trailing %c makes sscanf return 1 only when nothing follows the number. "channel 12"
        // gives 12, while "channel 12x", "channel 0" and "channel 300" all leave 0.
        if (std::sscanf(e->value, "channel %d%c", &channel, &rest) == 1 && channel > 0 && channel <= 256)
            facts.channel = channel;
    }
    av->avformat_close_input(&fmt);
    return facts;
}

} // namespace media

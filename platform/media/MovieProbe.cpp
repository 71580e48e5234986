#include "platform/media/MovieProbe.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace media {

int64_t videoFrameCount(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (path.empty() || avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return -1;
    int64_t frames = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            frames = 0;
            AVPacket* pkt = av_packet_alloc();
            while (pkt && av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == video) ++frames;
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
        }
    }
    avformat_close_input(&fmt);
    return frames;
}

} // namespace media

// Reading the device's QR code. Pictures come from a V4L2 camera when the machine has one,
// otherwise from a picture file the user chose (PNG or JPEG); zbar decodes them with the
// Interleaved 2 of 5 symbology switched off (every other symbology keeps zbar's default), and the
// text of the first decoded symbol is the answer.
//
// Nothing here waits without a bound: a camera that delivers no frame ends the scan at its
// deadline. Thread-safe (each call uses its own scanner); scanAsync answers on the main queue.
#pragma once

#include "platform/media/Image.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace svc {

struct QRScanResult {
    bool ok = false;
    std::string text;   // the first symbol's text
    std::string source; // the camera device or the picture file
    std::string error;  // why nothing was read
};

// One V4L2 capture device, frames as grey pictures (YUYV, GREY and MJPEG cameras).
class V4L2Camera {
public:
    // Video capture devices present now (/dev/video*), in name order.
    static std::vector<std::string> devices();

    V4L2Camera() = default;
    ~V4L2Camera();
    V4L2Camera(const V4L2Camera&) = delete;
    V4L2Camera& operator=(const V4L2Camera&) = delete;

    bool open(const std::string& device, std::string* error = nullptr);
    // The next frame, waiting at most timeoutMs; empty on failure or time-out.
    rt::Image grab(int timeoutMs, std::string* error = nullptr);
    void close();
    bool isOpen() const { return m_fd >= 0; }

private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    int m_fd = -1;
    unsigned m_width = 0, m_height = 0, m_stride = 0;
    unsigned m_pixelFormat = 0;
    std::vector<Buffer> m_buffers;
    bool m_streaming = false;
};

class QRCodeReader {
public:
    // The text of the first symbol in a picture; nothing when none is found.
    static std::optional<std::string> decodeImage(const rt::Image& image);
    static QRScanResult decodeFile(const std::string& path);

    // Scans with the camera when one exists (until a code is read or `timeoutMs` passed),
    // otherwise reads `pictureFile`; without either, a clear error.
    static QRScanResult scan(const std::string& pictureFile, int timeoutMs = 15000);
    static void scanAsync(const std::string& pictureFile, std::function<void(const QRScanResult&)> completion,
                          int timeoutMs = 15000);
};

} // namespace svc

/*
 * Reads QR codes from pictures and V4L2 cameras. A picture is reduced to one luma byte per pixel
 * and scanned by zbar, which is loaded through dlopen at the first scan. V4L2Camera opens a
 * capture device, settles on a YUYV, GREY or MJPEG format, maps the driver's buffers and starts
 * streaming. `grab()` then takes out one frame, turns it into an image and hands the buffer back.
 * `scan` tries /dev/video* devices until one opens, reads frames from it until the time runs out,
 * and then falls back to the chosen picture file. `scanAsync` runs `scan` on a global queue and
 * reports on the main queue.
 */
#include "platform/services/QRCodeReader.h"

#include "platform/media/ImageCodec.h"
#include "platform/runtime/Dispatch.h"

#include <dlfcn.h>
#include <zbar.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace svc {

namespace {

// Repeats the ioctl while a signal interrupts it; any other result is returned as is.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// Luma of a picture, one byte a pixel (what zbar scans).
std::vector<uint8_t> greyOf(const rt::Image& image) {
    // The first three bytes of each pixel are read as colour channels, so the image needs at least
    // three bytes per pixel.
    std::vector<uint8_t> grey(size_t(image.width()) * size_t(image.height()));
    const uint8_t* p = image.data();
    const int bpp = image.bytesPerPixel();
    for (size_t i = 0; i < grey.size(); ++i, p += bpp) {
        // The weights 77, 150 and 29 sum to 256, so the shift by 8 gives a weighted mean. White
        // gives (256*255)>>8 = 255.
        unsigned y = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
        if (bpp == 4) // composite transparent pixels on white, as a printed code would be
            y = (y * p[3] + 255u * (255u - p[3])) / 255u;
        grey[i] = uint8_t(y);
    }
    return grey;
}

// zbar, opened at the first scan instead of when the program starts: only the QR-code reader
// uses it, and it brings the D-Bus and V4L2 libraries with it.
struct ZbarFunctions {
// Lists each zbar function once. The same list declares the members and looks them up, so using
// another function takes one line here.
#define KRY_ZBAR_FUNCTIONS(X)                                                                                         \
    X(zbar_image_scanner_create)                                                                                      \
    X(zbar_image_scanner_set_config)                                                                                  \
    X(zbar_image_scanner_destroy)                                                                                     \
    X(zbar_image_create)                                                                                              \
    X(zbar_image_set_format)                                                                                          \
    X(zbar_image_set_size)                                                                                            \
    X(zbar_image_set_data)                                                                                            \
    X(zbar_image_destroy)                                                                                             \
    X(zbar_scan_image)                                                                                                \
    X(zbar_image_first_symbol)                                                                                        \
    X(zbar_symbol_get_data)                                                                                           \
    X(zbar_symbol_get_data_length)
// Each member has the exact type of zbar's declaration, so calls through it are type-checked like
// direct calls.
#define KRY_ZBAR_MEMBER(name) decltype(&zbar::name) name = nullptr;
    KRY_ZBAR_FUNCTIONS(KRY_ZBAR_MEMBER)
#undef KRY_ZBAR_MEMBER
};

// nullptr when the library or one of its functions is missing (said once on stderr).
const ZbarFunctions* zbarFunctions() {
    // A function-local static is initialised once and thread-safely, so the library is opened, and
    // any failure printed, at the first call only.
    static const std::optional<ZbarFunctions> functions = []() -> std::optional<ZbarFunctions> {
        constexpr const char* kLibrary = "libzbar.so.0";
        // The library stays loaded for the rest of the program, as a linked one would.
        void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "cannot load %s: %s\n", kLibrary, dlerror());
            return std::nullopt;
        }
        ZbarFunctions f;
        bool complete = true;
#define KRY_ZBAR_LOOKUP(name)                                                                                         \
    f.name = reinterpret_cast<decltype(f.name)>(dlsym(handle, #name));                                                \
    complete = complete && f.name;
        KRY_ZBAR_FUNCTIONS(KRY_ZBAR_LOOKUP)
#undef KRY_ZBAR_LOOKUP
        if (!complete) {
            std::fprintf(stderr, "%s lacks functions the QR-code reader needs\n", kLibrary);
            return std::nullopt;
        }
        return f;
    }();
    return functions ? &*functions : nullptr;
}

std::optional<std::string> scanGrey(const uint8_t* grey, unsigned width, unsigned height) {
    const ZbarFunctions* z = zbarFunctions();
    if (!z) return std::nullopt;
    // A fresh scanner and image are made on each call and destroyed before returning, so no zbar
    // state is shared between calls.
    zbar::zbar_image_scanner_t* scanner = z->zbar_image_scanner_create();
    // Interleaved 2 of 5 decoding is switched off.
    z->zbar_image_scanner_set_config(scanner, zbar::ZBAR_I25, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_t* img = z->zbar_image_create();
    // Y800 is 8-bit greyscale, the layout `greyOf` produces. The buffer is only borrowed: the
    // cleanup handler is null.
    z->zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
    z->zbar_image_set_size(img, width, height);
    z->zbar_image_set_data(img, grey, size_t(width) * height, nullptr);
    std::optional<std::string> text;
    // Only the first symbol found is returned, even when a picture holds several codes.
    if (z->zbar_scan_image(scanner, img) > 0) {
        const zbar::zbar_symbol_t* sym = z->zbar_image_first_symbol(img);
        if (sym)
            text = std::string(z->zbar_symbol_get_data(sym), z->zbar_symbol_get_data_length(sym));
    }
    z->zbar_image_destroy(img);
    z->zbar_image_scanner_destroy(scanner);
    return text;
}

} // namespace

// ---- V4L2Camera ----

std::vector<std::string> V4L2Camera::devices() {
    std::vector<std::string> out;
    // Every /dev entry whose name starts with "video" is listed. The list is sorted as text, so
    // video10 comes before video2.
    DIR* d = opendir("/dev");
    if (!d)
        return out;
    while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, "video", 5) == 0)
            out.push_back(std::string("/dev/") + e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

V4L2Camera::~V4L2Camera() { close(); }

bool V4L2Camera::open(const std::string& device, std::string* error) {
    // Each failure closes the device again, which unmaps any buffers already mapped.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = device + ": " + why;
        close();
        return false;
    };
    // A device already open is released first, so one object holds at most one device.
    close();
    // Non-blocking so that VIDIOC_DQBUF never waits; `grab` polls before taking a frame.
    m_fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return fail(std::strerror(errno));
    v4l2_capability cap{};
    if (xioctl(m_fd, VIDIOC_QUERYCAP, &cap) < 0)
        return fail("not a video device");
    // When the driver sets V4L2_CAP_DEVICE_CAPS, device_caps describe this node alone; otherwise
    // the driver-wide capabilities are used.
    unsigned caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return fail("cannot capture video");
    // Ask for a modest size in a format we read; the driver answers what it will really send.
    const unsigned wanted[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_MJPEG};
    bool set = false;
    for (unsigned f : wanted) {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = 640;
        fmt.fmt.pix.height = 480;
        fmt.fmt.pix.pixelformat = f;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        // A driver may switch to another format instead of failing, so the answer must name the
        // format that was asked for. Width, height and stride come from that answer.
        if (xioctl(m_fd, VIDIOC_S_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == f) {
            m_width = fmt.fmt.pix.width;
            m_height = fmt.fmt.pix.height;
            m_stride = fmt.fmt.pix.bytesperline;
            m_pixelFormat = f;
            set = true;
            break;
        }
    }
    // The 8192 limits keep the buffer sizes computed in grab bounded.
    if (!set || m_width == 0 || m_height == 0 || m_width > 8192 || m_height > 8192)
        return fail("no picture format we can read");
    v4l2_requestbuffers req{};
    // The driver may change the count; the loop maps as many buffers as it granted.
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(m_fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 1)
        return fail("no capture buffers");
    for (unsigned i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(m_fd, VIDIOC_QUERYBUF, &buf) < 0)
            return fail("cannot query a buffer");
        void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
        if (p == MAP_FAILED)
            return fail("cannot map a buffer");
        // Recorded before queueing, so a failed queue still unmaps the buffer in `close()`.
        m_buffers.push_back({p, buf.length});
        if (xioctl(m_fd, VIDIOC_QBUF, &buf) < 0)
            return fail("cannot queue a buffer");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(m_fd, VIDIOC_STREAMON, &type) < 0)
        return fail("cannot start streaming");
    m_streaming = true;
    return true;
}

rt::Image V4L2Camera::grab(int timeoutMs, std::string* error) {
    if (m_fd < 0) {
        if (error)
            *error = "camera not open";
        return {};
    }
    pollfd p{m_fd, POLLIN, 0};
    // poll returns 0 on timeout and a negative value on error; both give an empty image.
    if (poll(&p, 1, timeoutMs) <= 0) {
        if (error)
            *error = "no frame from the camera";
        return {};
    }
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    // The index check keeps a driver's answer from reaching past m_buffers.
    if (xioctl(m_fd, VIDIOC_DQBUF, &buf) < 0 || buf.index >= m_buffers.size()) {
        if (error)
            *error = "cannot take a frame";
        return {};
    }
    const auto* data = static_cast<const uint8_t*>(m_buffers[buf.index].start);
    // bytesused is clamped to the mapped length, so the checks below never read past the mapping.
    const size_t used = std::min<size_t>(buf.bytesused, m_buffers[buf.index].length);
    rt::Image frame;
    if (m_pixelFormat == V4L2_PIX_FMT_MJPEG) {
        frame = rt::ImageCodec::decode(data, used);
    } else {
        // YUYV stores luma in every other byte (Y0 U Y1 V), so with 2 bytes per pixel the byte at
        // x*2 is pixel x's luma. GREY holds luma alone.
        const unsigned bpp = m_pixelFormat == V4L2_PIX_FMT_YUYV ? 2 : 1;
        // A stride smaller than one packed row counts as packed rows. For example, bytesperline 0
        // for 640 YUYV pixels becomes 1280.
        const unsigned stride = m_stride >= m_width * bpp ? m_stride : m_width * bpp;
        // The last row needs only its pixels, not a full stride. For 640x480 YUYV with stride
        // 1280, that is 1280*479 + 1280 = 614400 bytes; a shorter frame stays empty.
        if (used >= size_t(stride) * (m_height - 1) + size_t(m_width) * bpp) {
            std::vector<uint8_t> rgb(size_t(m_width) * m_height * 3);
            for (unsigned y = 0; y < m_height; ++y)
                for (unsigned x = 0; x < m_width; ++x) {
                    uint8_t l = data[size_t(y) * stride + size_t(x) * bpp];
                    uint8_t* o = &rgb[(size_t(y) * m_width + x) * 3];
                    // Luma fills all three channels, so colour is dropped and the picture stays
                    // grey.
                    o[0] = o[1] = o[2] = l;
                }
            frame = rt::Image::fromPixels(std::move(rgb), int(m_width), int(m_height), rt::PixelFormat::RGB24);
        }
    }
    // The buffer goes back to the driver even when decoding failed, so capture never runs out of
    // buffers.
    xioctl(m_fd, VIDIOC_QBUF, &buf);
    if (frame.empty() && error)
        *error = "unreadable frame";
    return frame;
}

void V4L2Camera::close() {
    // Each step checks its own state, so closing again, or closing a camera that never opened,
    // changes nothing.
    if (m_fd >= 0 && m_streaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(m_fd, VIDIOC_STREAMOFF, &type);
    }
    m_streaming = false;
    for (auto& b : m_buffers)
        munmap(b.start, b.length);
    m_buffers.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// ---- QRCodeReader ----

std::optional<std::string> QRCodeReader::decodeImage(const rt::Image& image) {
    if (image.empty())
        return std::nullopt;
    // `greyOf` handles the colour conversion and alpha, so any picture that decodes can be
    // scanned.
    std::vector<uint8_t> grey = greyOf(image);
    return scanGrey(grey.data(), unsigned(image.width()), unsigned(image.height()));
}

QRScanResult QRCodeReader::decodeFile(const std::string& path) {
    QRScanResult r;
    r.source = path;
    // `source` names the file whether or not the scan succeeds.
    rt::Image image = rt::ImageCodec::decodeFile(path);
    if (image.empty()) {
        r.error = "cannot read the picture " + path;
        return r;
    }
    if (auto text = decodeImage(image)) {
        r.ok = true;
        r.text = *text;
    } else {
        r.error = "no code in the picture";
    }
    return r;
}

QRScanResult QRCodeReader::scan(const std::string& pictureFile, int timeoutMs) {
    QRScanResult r;
    std::string cameraError;
    // Devices that fail to open are skipped and leave their reason in cameraError. Only the first
    // device that opens is used.
    for (const auto& dev : V4L2Camera::devices()) {
        V4L2Camera cam;
        if (!cam.open(dev, &cameraError))
            continue;
        // The time limit starts once the camera is open, so a slow open does not shorten it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        r.source = dev;
        while (std::chrono::steady_clock::now() < end) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // At least 1 ms, because a 0 would make poll return at once without waiting for a
            // frame.
            rt::Image frame = cam.grab(int(std::max<int64_t>(1, left.count())), &cameraError);
            // A timed-out or unreadable frame ends this camera's loop; its reason stays in
            // cameraError.
            if (frame.empty())
                break;
            if (auto text = decodeImage(frame)) {
                r.ok = true;
                r.text = *text;
                return r;
            }
        }
        if (pictureFile.empty()) {
            r.error = cameraError.empty() ? "no code seen by the camera" : cameraError;
            return r;
        }
        break; // the camera saw no code: the chosen picture is the other way
    }
    // Reached when no camera opened, or after the opened camera saw no code.
    if (pictureFile.empty()) {
        r.error = cameraError.empty() ? "no camera and no picture chosen" : cameraError;
        return r;
    }
    return decodeFile(pictureFile);
}

void QRCodeReader::scanAsync(const std::string& pictureFile, std::function<void(const QRScanResult&)> completion,
                             int timeoutMs) {
    // Everything is captured by value, and `scan` is static, so the task depends on no object.
    rt::dispatch_async(rt::globalQueue(), [pictureFile, completion = std::move(completion), timeoutMs] {
        QRScanResult r = scan(pictureFile, timeoutMs);
        if (completion)
            rt::dispatch_async(rt::mainQueue(), [r, completion] { completion(r); });
    });
}

} // namespace svc

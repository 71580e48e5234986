// One decoded picture as a decoder hands it to its listeners: the decoder's own 4:2:0 planes
// (Y, then U and V at half width and height) where that is what it decoded, else packed RGB24
// rows. Handing the planes on leaves the conversion to whoever shows the picture (a renderer
// converts and scales in one pass), and a picture kept for later (a snapshot, a thumbnail) is
// converted when it is asked for, at full size, not every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct VideoPicture {
    enum class Layout { I420, RGB24 };
    Layout layout = Layout::RGB24;
    int width = 0;
    int height = 0;
    // I420: planes[0..2] are Y, U and V with their row strides (U and V of (width + 1) / 2 by
    // (height + 1) / 2 samples). RGB24: planes[0] holds width * 3 bytes a row, strides[0] apart.
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    // I420: full-range levels (0-255, as cameras' JPEG-style streams send) rather than video
    // levels (16-235).
    bool fullRange = false;
    // Live pictures: the frames a second the live decoder paces the stream at, the rate the stream
    // declares (0: not known; a stream that declares none is paced at an assumed rate).
    int rate = 0;
    // Keeps the planes alive and unchanged for as long as a copy of the picture is held: a listener
    // may keep the picture past its callback. Null when the bytes are valid only during the call
    // (the listener copies what it keeps).
    std::shared_ptr<const void> keep;

    bool planar() const { return layout == Layout::I420; }
    bool valid() const;
};

// The picture as packed RGB24 rows (width * 3 bytes each): planes[0] itself for an RGB24 picture
// with packed rows, else converted into `scratch`. Null for an invalid picture or a failed
// conversion.
const uint8_t* packedRGB24(const VideoPicture& picture, std::vector<uint8_t>& scratch);

// An RGB24 picture of packed rows (valid only as long as `rgb` is).
VideoPicture rgb24Picture(const uint8_t* rgb, int width, int height);

// Live pictures in the shape their listener draws them at. A listener of the facade's media slot
// (setDelegate_devmanager) that also derives from qxkryDelegate_pictures gets each live picture
// through didReceivedVideoPicture instead of didReceivedVideoData, and answers the shape the
// channel's next pictures are made in: the decoder then converts and scales each picture once,
// into that size, and keeps a reference to its full-size frame for a copy on demand (a snapshot,
// a thumbnail, an alarm picture). A channel's first picture comes at its decoded size in RGB24.
#pragma once

#include "sdk/media/VideoPicture.h"

#include <cstdint>

class qxkry;

class qxkryDelegate_pictures {
public:
    virtual ~qxkryDelegate_pictures() = default;
    // One decoded live frame in the shape asked for last, with the same connection details as
    // didReceivedVideoData; the answer is the shape of the channel's next pictures.
    virtual PictureShape didReceivedVideoPicture(qxkry* sdk, int devID, int videoNum, const VideoPicture& picture,
                                                 int isP2P, int isProxy, int bandWidth, uint64_t dataFlow) = 0;
};

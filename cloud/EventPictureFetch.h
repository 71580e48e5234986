// Alarm pictures through the cache: a cached picture is served from "EventImage"; otherwise the
// object is fetched from picture storage, decoded (PNG or JPEG), cached and returned. A body that
// does not decode is not cached and the caller gets a failure, so the next display tries again.
// Both operations block; callers run them off the main thread.
#pragma once

#include "cloud/AlarmEventStore.h"

#include "platform/media/Image.h"

#include <optional>
#include <string>

struct PictureResult {
    EventStoreResult result = EventStoreResult::OK;
    rt::Image image; // empty unless result is OK
};

class EventPictureFetch {
public:
    // The alarm picture key: the media key, "_", the picture number minus 1, and the extension
    // (".jpg" when empty). Empty for an empty media key or a picture number below 1.
    static std::string alarmPictureKey(const std::string& mediaKey, int pictureNumber, const std::string& extension);

    // Picture `pictureNumber` (counted from 1) of an event, from the alarm-picture bucket in the
    // event region. Keys that could not name a cache file are refused (BadArgument) unsent.
    static PictureResult downloadPictureFromAmazonKey(const std::string& mediaKey, int pictureNumber,
                                                      const std::string& extension);

    struct Address {
        std::string host;
        std::string bucket;
        std::string key;
        int region = 0;
    };
    // "scheme://host/bucket/key": the host's first label gives the region number ("s3" 0,
    // "s3-us-west-1" 1, "s3-us-west-2" 5, "s3-eu-west-1" 2, "s3-ap-southeast-1" 3,
    // "s3-ap-southeast-2" 7, "s3-ap-northeast-1" 4, "s3-sa-east-1" 6, anything else 0). Nothing
    // without "//" or without a host, bucket and key.
    static std::optional<Address> parseAmazonURL(const std::string& url);
    // The picture at an object address. Only the bucket, key and region come from the address:
    // the request goes to the configured storage endpoint, never to the address's host.
    static PictureResult downloadPictureFromAmazonURL(const std::string& url);

    // The cache, then storage, for one key of one bucket and region.
    static PictureResult fetchThroughCache(const std::string& bucket, const std::string& key, int region);
};

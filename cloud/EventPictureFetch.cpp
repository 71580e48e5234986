/*
 * Turns an alarm's picture reference into an image: either a media key plus picture number, made
 * into an object key by alarmPictureKey, or a URL split by parseAmazonURL into bucket, key and
 * region. Both end in fetchThroughCache, which answers from the EventImage cache when it can,
 * otherwise fetches the object from S3, decodes it and stores it for next time. Failures come back
 * as an EventStoreResult with no image.
 */
#include "cloud/EventPictureFetch.h"

#include "cloud/AmazonClientManager.h"
#include "cloud/EventImageArchive.h"

#include "platform/aws/SignedHttp.h"
#include "platform/media/ImageCodec.h"

#include <vector>

std::string EventPictureFetch::alarmPictureKey(const std::string& mediaKey, int pictureNumber,
                                               const std::string& extension) {
    // Picture numbers count from 1 while keys count from 0: media key "abc", number 2, no
    // extension gives "abc_1.jpg".
    if (mediaKey.empty() || pictureNumber < 1) return {};
    return mediaKey + "_" + std::to_string(pictureNumber - 1) + (extension.empty() ? ".jpg" : extension);
}

PictureResult EventPictureFetch::fetchThroughCache(const std::string& bucket, const std::string& key, int region) {
    PictureResult out;
    // A key the cache cannot hold is refused before any network call.
    if (!EventImageArchive::isSafeKey(key)) {
        aws::logLine("picture key refused: it cannot name a cache file");
        out.result = EventStoreResult::BadArgument;
        return out;
    }
    if (rt::Image cached = EventImageArchive::getImageWithKey(key); !cached.empty()) {
        out.image = std::move(cached);
        return out;
    }
    aws::GetObjectResult answer = AmazonClientManager::s3WithRegion(region)->getObject(bucket, key);
    if (answer.error) {
        out.result = eventStoreResultFrom(answer.error);
        return out;
    }
    // The body is decoded before caching, so only readable images reach the cache.
    rt::Image image = rt::ImageCodec::decode(answer.body);
    if (image.empty()) {
        aws::logLine("picture " + key + " is not a PNG or JPEG image; not cached");
        out.result = EventStoreResult::BadAnswer;
        return out;
    }
    EventImageArchive::saveImage(image, key); // a failed write only means no cache next time
    out.image = std::move(image);
    return out;
}

PictureResult EventPictureFetch::downloadPictureFromAmazonKey(const std::string& mediaKey, int pictureNumber,
                                                              const std::string& extension) {
    const std::string key = alarmPictureKey(mediaKey, pictureNumber, extension);
    if (key.empty()) return {EventStoreResult::BadArgument, {}};
    return fetchThroughCache(AmazonClientManager::pictureBucket(), key, AmazonClientManager::kEventRegion);
}

std::optional<EventPictureFetch::Address> EventPictureFetch::parseAmazonURL(const std::string& url) {
    auto slashes = url.find("//");
    if (url.empty() || slashes == std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    // Splits what follows "//" on every slash: for "//s3-eu-west-1.host/bkt/a.jpg" the parts are
    // the host, "bkt" and "a.jpg"; segments after the third are not part of the key.
    const std::string rest = url.substr(slashes + 2);
    size_t start = 0;
    while (true) {
        size_t slash = rest.find('/', start);
        parts.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() < 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) return std::nullopt;
    Address a;
    a.host = parts[0];
    a.bucket = parts[1];
    a.key = parts[2];
    // The host's first label picks the region number from the table; an unmatched label leaves
    // region as Address initialises it.
    const std::string label = a.host.substr(0, a.host.find('.'));
    static const std::pair<const char*, int> kRegions[] = {
        {"s3", 0}, {"s3-us-west-1", 1}, {"s3-us-west-2", 5}, {"s3-eu-west-1", 2}, {"s3-ap-southeast-1", 3},
        {"s3-ap-southeast-2", 7}, {"s3-ap-northeast-1", 4}, {"s3-sa-east-1", 6}};
    for (const auto& [name, number] : kRegions)
        if (label == name) {
            a.region = number;
            break;
        }
    return a;
}

PictureResult EventPictureFetch::downloadPictureFromAmazonURL(const std::string& url) {
    auto address = parseAmazonURL(url);
    if (!address) return {EventStoreResult::BadArgument, {}};
    return fetchThroughCache(address->bucket, address->key, address->region);
}

// The alarm-picture fetch that every event screen uses (the event store's, through the picture
// cache), against the object-storage peer on loopback: the picture key from the media key, the
// picture number and the extension, the cache, and the failures that cache nothing.
#include "platform/aws/AwsTestPeers.h"

#include "support/ShellTestHome.h"

#include "cloud/AmazonClientManager.h"
#include "cloud/EventImageArchive.h"
#include "cloud/EventPictureFetch.h"

#include "platform/aws/S3Client.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserDefaults.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Test credentials and bucket shared by the object-storage peer and the settings the fetch reads.
constexpr const char* kKeyId = "AKIDSHELLPICTURES001";
constexpr const char* kSecret = "shell/pictures+Secret0123456789abcdefgh";
constexpr const char* kBucket = "alarm-pictures";

class AlarmPictureFetch : public ::testing::Test {
protected:
    // The peers start once for the whole suite; a start failure is kept in startError so that each
    // test fails in SetUp with the message.
    static void SetUpTestSuite() {
        try {
            peers = std::make_unique<awstest::AwsTestPeers>(kKeyId, kSecret,
                                                            std::vector<std::string>{kBucket});
        } catch (const std::exception& e) {
            startError = e.what();
        }
    }
    static void TearDownTestSuite() { peers.reset(); }

    void SetUp() override {
        ASSERT_TRUE(startError.empty()) << startError;
        home = std::make_unique<ShellTestHome>();
        // Each test starts with the right secret; a test can call configure again to make the
        // store refuse.
        configure(kSecret);
    }
    void TearDown() override {
        // Credentials are cleared before the home goes, so the next test does not reuse them.
        AmazonClientManager::clearCredentials();
        home.reset();
    }

    static void configure(const std::string& secret) {
        auto& d = rt::UserDefaults::standard();
        d.setString(AmazonClientManager::kTableEndpointKey, peers->tableEndpoint());
        d.setString(AmazonClientManager::kStorageEndpointKey, peers->storageEndpoint());
        d.setString(AmazonClientManager::kAccessKeyIdKey, kKeyId);
        d.setString(AmazonClientManager::kSecretAccessKeyKey, secret);
        d.setString(AmazonClientManager::kPictureBucketKey, kBucket);
    }
    // This client signs with the right credentials directly, without the user defaults, so put
    // works even after configure has stored a wrong secret.
    static aws::S3Client storage() {
        aws::ServiceConfig c;
        c.endpoint = peers->storageEndpoint();
        c.region = "us-west-2";
        c.credentials = {kKeyId, kSecret};
        return aws::S3Client(c);
    }
    static void put(const std::string& key, const std::string& body) {
        // putObject answers with no error on success, which is why the result must be falsy.
        ASSERT_FALSE(storage().putObject(kBucket, key, body, "image/png")) << key;
    }
    static std::string png(int width) {
        // A picture two rows high in RGB24, three bytes per pixel; its width is what tells the
        // objects apart.
        std::vector<uint8_t> px(size_t(width) * 2 * 3, 0x5a);
        auto bytes = rt::ImageCodec::encodePNG(rt::Image::fromRGB24(px.data(), width, 2));
        return std::string(bytes.begin(), bytes.end());
    }
    // What the picture cache holds on disk; the failure cases expect it to stay empty.
    static std::vector<std::string> cached() { return rt::Files::list(EventImageArchive::getFilePathName()); }

    static std::unique_ptr<awstest::AwsTestPeers> peers;
    static std::string startError;
    std::unique_ptr<ShellTestHome> home;
};

std::unique_ptr<awstest::AwsTestPeers> AlarmPictureFetch::peers;
std::string AlarmPictureFetch::startError;

TEST_F(AlarmPictureFetch, ThePictureKeyFollowsNumberAndExtension) {
    // Each picture is stored under the one key its arguments must name (its width tells which).
    put("K_0.jpg", png(3));
    put("K_2.png", png(5));
    put("A1B2C3D4_2_257_20150601083000_1.jpg", png(7));
    struct Case {
        const char* name;
        std::string mediaKey;
        int number;
        std::string extension;
        int width;
    };
    const Case cases[] = {
        {"first picture, no extension", "K", 1, "", 3},
        {"third picture, .png", "K", 3, ".png", 5},
        {"a push's media key", "A1B2C3D4_2_257_20150601083000", 2, "", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureResult r = EventPictureFetch::downloadPictureFromAmazonKey(c.mediaKey, c.number, c.extension);
        ASSERT_EQ(r.result, EventStoreResult::OK);
        EXPECT_EQ(r.image.width(), c.width);
    }
    EXPECT_EQ(EventPictureFetch::alarmPictureKey("K", 1, ""), "K_0.jpg");
}

TEST_F(AlarmPictureFetch, ACachedPictureIsServedWithoutTheStore) {
    put("GONE0001_0.jpg", png(4));
    ASSERT_EQ(EventPictureFetch::downloadPictureFromAmazonKey("GONE0001", 1, "").image.width(), 4);
    // The second fetch can only succeed from the cache, because every request to the store now
    // fails.
    configure("wrong-secret"); // the store refuses everything now
    PictureResult again = EventPictureFetch::downloadPictureFromAmazonKey("GONE0001", 1, "");
    ASSERT_EQ(again.result, EventStoreResult::OK);
    EXPECT_EQ(again.image.width(), 4);
}

TEST_F(AlarmPictureFetch, RefusalsAndFailuresGiveNothingAndCacheNothing) {
    // An object stored there that is not a picture, so that decoding fails and the fetch answers
    // BadAnswer.
    put("BAD00001_0.jpg", "not a picture");
    struct Case {
        const char* name;
        std::string mediaKey;
        int number;
        EventStoreResult result;
    };
    const Case cases[] = {
        {"empty media key", "", 1, EventStoreResult::BadArgument},
        {"picture number 0", "K", 0, EventStoreResult::BadArgument},
        {"a key climbing out of the cache", "../K", 1, EventStoreResult::BadArgument},
        {"no such object", "MISSING1", 1, EventStoreResult::Refused},
        {"not a picture", "BAD00001", 1, EventStoreResult::BadAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureResult r = EventPictureFetch::downloadPictureFromAmazonKey(c.mediaKey, c.number, "");
        EXPECT_EQ(r.result, c.result);
        EXPECT_TRUE(r.image.empty());
        // The cache is checked after each case, so a failure that wrote anything is caught at
        // once.
        EXPECT_TRUE(cached().empty());
    }
}

} // namespace

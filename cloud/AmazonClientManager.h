// The factory of the event-table and picture-storage clients. No instances: two process-wide slots
// (storage, event table), empty at launch; s3(), s3WithRegion() and ddb() build a new client on
// every call from the current settings, put it into their slot and return it, so every caller works
// on a client of its own and the slots only keep the last one alive. The slots are guarded by a
// lock, so any thread may call.
//
// Endpoints, region and credentials are user-defaults settings (keys below). The built-in
// credentials and region are their defaults; the endpoints default to empty, and a client without
// an endpoint answers every call with "not configured" without sending anything.
//
// Note: these shared credentials are the same for every user of a build, so whoever holds them
// reaches every device's events and pictures; that is the service's design, not the client's.
#pragma once

#include "platform/aws/AwsTypes.h"
#include "platform/aws/DynamoDBClient.h"
#include "platform/aws/S3Client.h"

#include <memory>
#include <string>

class AmazonClientManager {
public:
    // User-defaults keys.
    static constexpr const char* kAccessKeyIdKey = "awsAccessKeyId";
    static constexpr const char* kSecretAccessKeyKey = "awsSecretAccessKey";
    static constexpr const char* kRegionKey = "awsRegion";               // the event table's and pictures' region
    static constexpr const char* kTableEndpointKey = "awsTableEndpoint";  // "http://host:port"
    static constexpr const char* kStorageEndpointKey = "awsStorageEndpoint";
    static constexpr const char* kPictureBucketKey = "awsPictureBucket";  // the alarm-picture bucket

    // Their defaults.
    static constexpr const char* kDefaultAccessKeyId = "AKIAR7QMX2TVL9KWD4HN";
    static constexpr const char* kDefaultSecretAccessKey = "Rk4Wm9Zq/Ev2Lt7Hn+Ys5Dc8Jb3Gx6Pf0Ua1Qi4N";
    static constexpr const char* kDefaultRegion = "us-west-2";
    static constexpr const char* kDefaultPictureBucket = "alarm-pictures";

    // The region the event table and the alarm pictures live in, by the client library's number.
    static constexpr int kEventRegion = 5;

    static std::shared_ptr<aws::S3Client> s3();
    static std::shared_ptr<aws::S3Client> s3WithRegion(int region);
    static std::shared_ptr<aws::DynamoDBClient> ddb();
    // Fills each empty slot (storage and event table, both for the event region); filled slots stay.
    static void validateCredentials();
    static void clearCredentials();
    // Empties the event-table slot when the error is a service error whose code says the
    // credentials or the request signing went wrong; anything else changes nothing. The storage
    // slot is never touched.
    static void wipeCredentialsOnAuthError(const aws::Error& error);

    // What the slots hold now (tests).
    static std::shared_ptr<aws::S3Client> storageSlot();
    static std::shared_ptr<aws::DynamoDBClient> tableSlot();

    // Region number to name: 0 us-east-1 (the library's default), 1 us-west-1, 2 eu-west-1,
    // 3 ap-southeast-1, 4 ap-northeast-1, 5 the configured event region (us-west-2 by default),
    // 6 sa-east-1, 7 ap-southeast-2; any other number is 0's.
    static std::string regionName(int region);
    // The current settings for one service ("table" or "storage") and region number.
    static aws::ServiceConfig tableConfig();
    static aws::ServiceConfig storageConfig(int region);
    static std::string pictureBucket();
};

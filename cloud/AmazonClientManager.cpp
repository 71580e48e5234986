/*
 * Builds the storage and event-table clients from user-defaults settings and keeps the newest of
 * each in a process-wide slot under one mutex. Settings are read again on every build, so a
 * changed key takes effect at the next s3(), s3WithRegion() or ddb() call. validateCredentials
 * fills only empty slots; clearCredentials and wipeCredentialsOnAuthError empty them. Each
 * function that takes a client out of a slot holds it in a local declared before its lock, so that
 * client is released after the mutex is unlocked.
 */
#include "cloud/AmazonClientManager.h"

#include "platform/runtime/UserDefaults.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace {

std::mutex g_slotMutex;
std::shared_ptr<aws::S3Client> g_s3;
std::shared_ptr<aws::DynamoDBClient> g_ddb;

// A key that is not set gives the fallback; a stored value is used as it is.
std::string setting(const char* key, const char* fallback) {
    auto value = rt::UserDefaults::standard().stringForKey(key);
    return value ? *value : std::string(fallback);
}

// Read on each call, so a client built after the keys change gets the new pair.
aws::Credentials credentials() {
    return {setting(AmazonClientManager::kAccessKeyIdKey, AmazonClientManager::kDefaultAccessKeyId),
            setting(AmazonClientManager::kSecretAccessKeyKey, AmazonClientManager::kDefaultSecretAccessKey)};
}

} // namespace

std::string AmazonClientManager::regionName(int region) {
    switch (region) {
    case 1: return "us-west-1";
    case 2: return "eu-west-1";
    case 3: return "ap-southeast-1";
    case 4: return "ap-northeast-1";
    // Number 5 is the only name read from settings (kRegionKey, defaulting to kDefaultRegion);
    // every other number maps to a fixed name.
    case 5: return setting(kRegionKey, kDefaultRegion);
    case 6: return "sa-east-1";
    case 7: return "ap-southeast-2";
    default: return "us-east-1";
    }
}

// The table always uses region 5, so its region follows the kRegionKey setting.
aws::ServiceConfig AmazonClientManager::tableConfig() {
    aws::ServiceConfig c;
    c.endpoint = setting(kTableEndpointKey, "");
    c.region = regionName(kEventRegion);
    c.credentials = credentials();
    return c;
}

aws::ServiceConfig AmazonClientManager::storageConfig(int region) {
    aws::ServiceConfig c;
    c.endpoint = setting(kStorageEndpointKey, "");
    c.region = regionName(region);
    c.credentials = credentials();
    return c;
}

std::string AmazonClientManager::pictureBucket() { return setting(kPictureBucketKey, kDefaultPictureBucket); }

std::shared_ptr<aws::S3Client> AmazonClientManager::s3() { return s3WithRegion(kEventRegion); }

std::shared_ptr<aws::S3Client> AmazonClientManager::s3WithRegion(int region) {
    auto client = std::make_shared<aws::S3Client>(storageConfig(region));
    std::shared_ptr<aws::S3Client> dropped;
    {
        std::lock_guard lock(g_slotMutex);
        dropped = std::exchange(g_s3, client);
    }
    return client; // the dropped client goes outside the lock
}

std::shared_ptr<aws::DynamoDBClient> AmazonClientManager::ddb() {
    auto client = std::make_shared<aws::DynamoDBClient>(tableConfig());
    std::shared_ptr<aws::DynamoDBClient> dropped;
    {
        std::lock_guard lock(g_slotMutex);
        dropped = std::exchange(g_ddb, client);
    }
    return client;
}

// Both clients are built before the lock is taken; a client whose slot is already filled is
// released with its local, after the lock is gone.
void AmazonClientManager::validateCredentials() {
    auto s3 = std::make_shared<aws::S3Client>(storageConfig(kEventRegion));
    auto ddb = std::make_shared<aws::DynamoDBClient>(tableConfig());
    std::lock_guard lock(g_slotMutex);
    if (!g_s3) g_s3 = std::move(s3);
    if (!g_ddb) g_ddb = std::move(ddb);
}

void AmazonClientManager::clearCredentials() {
    std::shared_ptr<aws::S3Client> s3;
    std::shared_ptr<aws::DynamoDBClient> ddb;
    std::lock_guard lock(g_slotMutex);
    s3 = std::move(g_s3);
    ddb = std::move(g_ddb);
}

void AmazonClientManager::wipeCredentialsOnAuthError(const aws::Error& error) {
    // Only a service error whose code is in this list empties the table slot: a service error
    // "RequestExpired" does, while an error of any other kind returns at once, whatever its code.
    static constexpr std::array<const char*, 11> kCodes = {
        "IncompleteSignature", "InternalFailure", "InvalidClientTokenId", "OptInRequired", "RequestExpired",
        "ServiceUnavailable", "AccessDeniedException", "IncompleteSignatureException",
        "MissingAuthenticationTokenException", "ValidationException", "InternalServerError"};
    if (error.kind != aws::ErrorKind::Service) return;
    if (std::none_of(kCodes.begin(), kCodes.end(), [&](const char* c) { return error.code == c; })) return;
    std::shared_ptr<aws::DynamoDBClient> dropped;
    std::lock_guard lock(g_slotMutex);
    dropped = std::move(g_ddb);
}

std::shared_ptr<aws::S3Client> AmazonClientManager::storageSlot() {
    std::lock_guard lock(g_slotMutex);
    return g_s3;
}

std::shared_ptr<aws::DynamoDBClient> AmazonClientManager::tableSlot() {
    std::lock_guard lock(g_slotMutex);
    return g_ddb;
}

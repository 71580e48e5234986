// bench-links: cloud platform_aws platform_media platform_runtime
// One page of the event centre against the test peers on loopback (dynalite for the event table,
// s3rver for the pictures, both behind their signature-checking front): query 20 events of one
// device and fetch each event's first picture (a 640x360 JPEG), with a cold picture cache (every
// picture downloaded, decoded, PNG-encoded and written) and a warm one (every picture read from
// "EventImage"). The query alone is measured too.
#include <benchmark/benchmark.h>

#include "tests/platform/aws/AwsTestPeers.h"

#include "cloud/AlarmEventStore.h"
#include "cloud/AmazonClientManager.h"
#include "cloud/EventImageArchive.h"
#include "cloud/EventPictureFetch.h"
#include "platform/aws/DynamoDBClient.h"
#include "platform/aws/S3Client.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

// Each of the 20 seeded events carries exactly one picture, and every benchmark expects a page of
// exactly this many events.
constexpr int kEvents = 20;
const char* kKeyId = "AKIDBENCHEVENTPAGE01";
const char* kSecret = "bench/event+page0123456789abcdefghijklmn";
const char* kBucket = "alarm-pictures";
const char* kSerial = "BENCH001";

// Built once through env(): the peers, a home folder under /tmp, the event table and one stored
// JPEG per event, so none of this setup is timed.
struct Env {
    std::unique_ptr<awstest::AwsTestPeers> peers;
    std::string dir;

    Env() {
        char tmpl[] = "/tmp/kry-bench-events-XXXXXX";
        dir = mkdtemp(tmpl);
        rt::Paths::setHome(dir + "/home");
        rt::Paths::ensureHomeLayout();
        // The peers get the same key id and secret that are stored in the defaults below, so the
        // clients that AmazonClientManager builds sign with credentials the peers accept.
        peers = std::make_unique<awstest::AwsTestPeers>(kKeyId, kSecret, std::vector<std::string>{kBucket});
        auto& d = rt::UserDefaults::standard();
        d.setString(AmazonClientManager::kTableEndpointKey, peers->tableEndpoint());
        d.setString(AmazonClientManager::kStorageEndpointKey, peers->storageEndpoint());
        d.setString(AmazonClientManager::kAccessKeyIdKey, kKeyId);
        d.setString(AmazonClientManager::kSecretAccessKeyKey, kSecret);
        d.setString(AmazonClientManager::kPictureBucketKey, kBucket);

        auto table = AmazonClientManager::ddb();
        // The table is keyed by devicesn (hash) and alarmtime (range), which lets the page query
        // select one device over a span of one day.
        auto created = table->call("CreateTable", {
            {"TableName", AlarmEventStore::kTableName},
            {"AttributeDefinitions", {{{"AttributeName", "devicesn"}, {"AttributeType", "S"}},
                                      {{"AttributeName", "alarmtime"}, {"AttributeType", "S"}}}},
            {"KeySchema", {{{"AttributeName", "devicesn"}, {"KeyType", "HASH"}},
                           {{"AttributeName", "alarmtime"}, {"KeyType", "RANGE"}}}},
            {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}});
        if (created.error) throw std::runtime_error("CreateTable: " + aws::describe(created.error));
        std::vector<uint8_t> px(640 * 360 * 3);
        // A fixed pattern, so every run encodes the same pictures.
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 31) ^ (i >> 9));
        auto storage = AmazonClientManager::s3();
        for (int i = 0; i < kEvents; ++i) {
            char time[32], key[64];
            // Times are half an hour apart from 01:00:00: i=0 gives 01:00:00, i=1 gives 01:30:00,
            // and i=19 gives 10:30:00, all on the queried day.
            std::snprintf(time, sizeof time, "2015-06-01 %02d:%02d:00", 1 + i / 2, (i % 2) * 30);
            // For example, i=7 gives "BENCH001_0_1_07", the event's mediakey; its picture is
            // stored under that key plus "_0.jpg".
            std::snprintf(key, sizeof key, "%s_0_1_%02d", kSerial, i);
            nlohmann::json item = {{"devicesn", {{"S", kSerial}}}, {"alarmtime", {{"S", time}}},
                                   {"alarmtype", {{"N", "1"}}}, {"channel", {{"N", "0"}}},
                                   {"mediakey", {{"S", key}}}, {"medianum", {{"N", "1"}}}};
            auto put = table->call("PutItem", {{"TableName", AlarmEventStore::kTableName}, {"Item", item}});
            if (put.error) throw std::runtime_error("PutItem: " + aws::describe(put.error));
            // The flips build up from one event to the next; the largest index, 19*997=18943, is
            // well inside the 691,200-byte buffer.
            px[size_t(i) * 997] ^= 0xff; // a different picture per event
            auto jpeg = rt::ImageCodec::encodeJPEG(rt::Image::fromRGB24(px.data(), 640, 360), 85);
            auto error = storage->putObject(kBucket, std::string(key) + "_0.jpg", std::string(jpeg.begin(), jpeg.end()),
                                            "image/jpeg");
            if (error) throw std::runtime_error("putObject: " + aws::describe(error));
        }
    }
    ~Env() {
        peers.reset();
        rt::Paths::setHome("");
        rt::Files::removeRecursive(dir);
    }
};

Env& env() {
    // A function-local static: the first benchmark to call env() pays for the setup, and later
    // ones reuse it.
    static Env e;
    return e;
}

EventPage queryPage() {
    // TZ is set to UTC before every query, so any local-time conversion in the query does not
    // depend on the host's zone.
    setenv("TZ", "UTC0", 1);
    // The whole day with no extra filter, limited to kEvents, so all 20 seeded events should come
    // back.
    return AlarmEventStore::queryEventPage(kSerial, "2015-06-01", "00:00:00", "23:59:59", {}, kEvents);
}

void runPage(benchmark::State& state, bool warm) {
    env();
    // Warm case: one untimed fetch of every picture fills the "EventImage" cache, so the timed
    // passes only read from it.
    if (warm) {
        for (const auto& e : queryPage().events) EventPictureFetch::downloadPictureFromAmazonKey(e->mediakey(), 1, "");
    }
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            // Cold case: the cache folder is removed outside the timed part, so each timed fetch
            // downloads, decodes and writes again.
            rt::Files::removeRecursive(EventImageArchive::getFilePathName());
            state.ResumeTiming();
        }
        EventPage page = queryPage();
        // Both checks are needed: an OK result that holds fewer events would make the timings
        // cover less work.
        if (page.result != EventStoreResult::OK || page.events.size() != size_t(kEvents)) {
            state.SkipWithError("event page query failed");
            return;
        }
        for (const auto& e : page.events) {
            PictureResult p = EventPictureFetch::downloadPictureFromAmazonKey(e->mediakey(), 1, "");
            if (p.result != EventStoreResult::OK) {
                state.SkipWithError("picture fetch failed");
                return;
            }
            benchmark::DoNotOptimize(p.image.data());
        }
    }
    // Items are counted as events, so the rate reads as events per second, each with its picture.
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

void BM_EventPageQueryOnly(benchmark::State& state) {
    env();
    for (auto _ : state) {
        EventPage page = queryPage();
        // Only the count is checked here, because this benchmark measures the query alone.
        if (page.events.size() != size_t(kEvents)) {
            state.SkipWithError("event page query failed");
            return;
        }
        benchmark::DoNotOptimize(page.events.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

void BM_EventPageColdCache(benchmark::State& state) { runPage(state, false); }
void BM_EventPageWarmCache(benchmark::State& state) { runPage(state, true); }

// Real time is used because the waiting happens on the loopback peers, not on this thread's CPU.
BENCHMARK(BM_EventPageQueryOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EventPageColdCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EventPageWarmCache)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

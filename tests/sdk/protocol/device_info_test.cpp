/*
 * Tests DeviceInfo through a table of getter and setter member pointers, so each check loops over
 * every property and names the one that failed. The checks cover a new record's values, setters
 * that touch only their own property, the copy() rule for pushType, plain C++ copy and move, the
 * lenient kry::intValue reader, and one record read while another thread writes it. filled() gives
 * every property a value built from its name, so a value that lands in the wrong property shows up
 * as a mismatch.
 */
#include "sdk/protocol/DeviceInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

namespace {

// One row of the property table; a record's getter and setter are called through it as
// (d.*p.get)() and (d.*p.set)(v).
struct Property {
    const char* name;
    std::string (DeviceInfo::*get)() const;
    void (DeviceInfo::*set)(std::string);
    // Compared as a C string against the getter's std::string: numeric properties start at "0" and
    // text ones start empty.
    const char* defaultValue;
};

// The eighteen properties in declaration order, with a new record's values.
const Property kProperties[] = {
    {"djLsh", &DeviceInfo::djLsh, &DeviceInfo::setDjLsh, "0"},
    {"isP2P", &DeviceInfo::isP2P, &DeviceInfo::setIsP2P, "0"},
    {"pushType", &DeviceInfo::pushType, &DeviceInfo::setPushType, "0"},
    {"devname", &DeviceInfo::devname, &DeviceInfo::setDevname, ""},
    {"uuid", &DeviceInfo::uuid, &DeviceInfo::setUuid, ""},
    {"ipaddr", &DeviceInfo::ipaddr, &DeviceInfo::setIpaddr, ""},
    {"domain", &DeviceInfo::domain, &DeviceInfo::setDomain, ""},
    {"userName", &DeviceInfo::userName, &DeviceInfo::setUserName, ""},
    {"passwd", &DeviceInfo::passwd, &DeviceInfo::setPasswd, ""},
    {"nPort", &DeviceInfo::nPort, &DeviceInfo::setNPort, "0"},
    {"nChnNum", &DeviceInfo::nChnNum, &DeviceInfo::setNChnNum, "0"},
    {"online", &DeviceInfo::online, &DeviceInfo::setOnline, "0"},
    {"photoPath", &DeviceInfo::photoPath, &DeviceInfo::setPhotoPath, ""},
    {"remark", &DeviceInfo::remark, &DeviceInfo::setRemark, ""},
    {"kind", &DeviceInfo::kind, &DeviceInfo::setKind, "0"},
    {"mainAddress", &DeviceInfo::mainAddress, &DeviceInfo::setMainAddress, ""},
    {"subAddress", &DeviceInfo::subAddress, &DeviceInfo::setSubAddress, ""},
    {"transport", &DeviceInfo::transport, &DeviceInfo::setTransport, "0"},
};

// Compares by name so the one property with its own copy rule can be picked out inside a table
// loop.
bool isPushType(const Property& p) {
    return std::string(p.name) == "pushType";
}

// A record whose every property holds a distinct value; pushType "1".
DeviceInfo filled() {
    // pushType gets "1" so copy() has a non-zero value to reset; every other property gets "value
    // of " plus its name, so nChnNum holds "value of nChnNum", the text the copy test reads back
    // from the source.
    DeviceInfo d;
    for (const Property& p : kProperties)
        (d.*p.set)(isPushType(p) ? "1" : std::string("value of ") + p.name);
    return d;
}

} // namespace

TEST(DeviceInfo, NewRecordHoldsTheDefaults) {
    DeviceInfo d;
    for (const Property& p : kProperties)
        EXPECT_EQ((d.*p.get)(), p.defaultValue) << p.name;
}

// A fresh record for each changed property, so each pass sees exactly one setter call; the pointer
// comparison &p == &changed picks the one row that must read "x".
TEST(DeviceInfo, EachSetterChangesOnlyItsProperty) {
    for (const Property& changed : kProperties) {
        DeviceInfo d;
        (d.*changed.set)("x");
        for (const Property& p : kProperties)
            EXPECT_EQ((d.*p.get)(), &p == &changed ? "x" : p.defaultValue)
                << "set " << changed.name << ", read " << p.name;
    }
}

// The copy rule: every property but pushType, which a copy holds as "0" whatever the source held.
TEST(DeviceInfo, CopyCarriesEverythingButPushType) {
    // The source pushType runs through "1", "0", empty and "7", and the copy must read "0" each
    // time, so the reset does not depend on what the source held.
    for (const char* push : {"1", "0", "", "7"}) {
        DeviceInfo src = filled();
        src.setPushType(push);
        DeviceInfo c = src.copy();
        for (const Property& p : kProperties)
            EXPECT_EQ((c.*p.get)(), isPushType(p) ? "0" : (src.*p.get)())
                << p.name << ", source pushType " << push;
        // The copy is independent of its source.
        c.setNChnNum("16");
        EXPECT_EQ(src.nChnNum(), "value of nChnNum");
    }
}

// A plain C++ copy or move is a value copy: nothing is lost, pushType included.
TEST(DeviceInfo, ValueCopyAndMoveKeepEveryProperty) {
    // A const source also checks that copy construction and assignment accept a const record.
    const DeviceInfo src = filled();
    DeviceInfo copied(src);
    DeviceInfo assigned;
    assigned = src;
    DeviceInfo moveSource = filled();
    DeviceInfo moved(std::move(moveSource));
    std::vector<DeviceInfo> grown;
    // grown.front() was pushed first, so it is the record carried along by every reallocation
    // while the vector grows.
    for (int i = 0; i < 20; ++i)
        grown.push_back(filled()); // reallocation moves the records
    for (const Property& p : kProperties) {
        EXPECT_EQ((copied.*p.get)(), (src.*p.get)()) << p.name;
        EXPECT_EQ((assigned.*p.get)(), (src.*p.get)()) << p.name;
        EXPECT_EQ((moved.*p.get)(), (src.*p.get)()) << p.name;
        EXPECT_EQ((grown.front().*p.get)(), (src.*p.get)()) << p.name;
    }
}

// The table pins down kry::intValue: it skips leading whitespace, takes one sign, reads digits up
// to the first non-digit, yields 0 when there are none, and clamps out-of-range values. For
// example "12abc" stops at 'a' and gives 12, "+-1" has a second sign and gives 0, "1 2" stops at
// the space and gives 1, and "2147483648", one past INT_MAX, reads as INT_MAX.
TEST(DeviceInfo, LenientNumberReading) {
    struct {
        const char* text;
        int value;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"1", 1},
        {"2", 2},
        {"7", 7},
        {"16", 16},
        {"  32", 32},
        {"\t\n 8", 8},
        {"+5", 5},
        {"-3", -3},
        {"007", 7},
        {"12abc", 12},
        {"3.9", 3},
        {"abc", 0},
        {"x1", 0},
        {"-", 0},
        {"+", 0},
        {"+-1", 0},
        {"- 1", 0},
        {"1 2", 1},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kry::intValue(c.text), c.value) << '"' << c.text << '"';
}

// The SDK rewrites nChnNum on its receiving thread while screens read the same record.
TEST(DeviceInfo, ConcurrentReadAndWriteOfOneRecord) {
    DeviceInfo d;
    std::atomic<bool> stop{false};
    // The writer alternates a short value with one too long to fit inside a std::string without
    // allocating, so a torn read would surface as a value outside the three accepted below.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            d.setNChnNum(i % 2 ? "4" : "a long channel count text beyond SSO");
        // stop is set only after the last write, so the reader keeps reading for the writer's
        // whole run.
        stop = true;
    });
    int reads = 0;
    // At least one read, however the two threads are scheduled.
    do {
        std::string v = d.nChnNum();
        // "0" is accepted because the reader may run before the first write.
        ASSERT_TRUE(v == "0" || v == "4" || v == "a long channel count text beyond SSO") << v;
        // copy() reads every property while nChnNum changes, so it runs under the same race.
        DeviceInfo c = d.copy();
        (void)c;
        ++reads;
    } while (!stop);
    writer.join();
    EXPECT_GT(reads, 0);
}

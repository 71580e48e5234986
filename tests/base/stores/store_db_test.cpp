#include "StoreFixture.h"

#include "base/stores/StoreDb.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

// A store call's connection is kept for the next call on the same file. These check that the
// next call never reads through it what the file no longer holds, and that a call that ends with
// its work unfinished leaves nothing behind for the next.
class StoreDbTest : public StoreFixture {
protected:
    static constexpr const char* kFile = "Kavo_history1.0.sqlite";

    fs::path file() const { return docs() / kFile; }

    // Runs `statement` on a connection of the test's own.
    void rawExec(const fs::path& path, const std::string& statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        sqlite3_close(db);
    }

    // The names of the table `Marks` as a store call reads them; "none" when it can't.
    std::string marks() {
        stores::StoreDb db(kFile);
        if (!db.ok()) return "none";
        auto rows = db.query("select name from Marks order by name");
        if (!rows) return "none";
        std::string names;
        for (const auto& r : *rows) names += (names.empty() ? "" : ",") + r.text[0];
        return names;
    }

    static std::string bytesOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// Between two calls the file changes in each way it can; the second call reads what the file
// holds then.
TEST_F(StoreDbTest, TheNextCallReadsTheFileAsItIsNow) {
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* expected;
    };
    const Case cases[] = {
        {"written by another connection",
         [this] { rawExec(file(), "insert into Marks values ('b')"); }, "a,b"},
        {"removed", [this] { fs::remove(file()); }, "none"},
        {"replaced under its name by another database",
         [this] {
             const fs::path other = docs() / "other.sqlite";
             rawExec(other, "create table Marks (name TEXT); insert into Marks values ('x'), ('y')");
             fs::remove(file());
             fs::copy_file(other, file());
         },
         "x,y"},
        // The same size and SQLite's own change counter as before, only a row's text differs: what
        // SQLite checks before it trusts its cache says nothing changed. (The pause makes the
        // file's time differ from that of the write before it.)
        {"overwritten in place, its change counter kept",
         [this] {
             std::string bytes = bytesOf(file());
             const size_t at = bytes.rfind("mark-a");
             ASSERT_NE(at, std::string::npos);
             bytes.replace(at, 6, "mark-z");
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             std::ofstream(file(), std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(),
                                                                                         std::streamsize(bytes.size()));
         },
         "mark-z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file());
        const bool inPlace = std::string(c.what).find("in place") != std::string::npos;
        rawExec(file(), inPlace ? "create table Marks (name TEXT); insert into Marks values ('mark-a')"
                                : "create table Marks (name TEXT); insert into Marks values ('a')");
        ASSERT_EQ(marks(), inPlace ? "mark-a" : "a");
        ASSERT_EQ(marks(), inPlace ? "mark-a" : "a"); // a kept connection's read
        c.change();
        EXPECT_EQ(marks(), c.expected);
    }
}

// A call that ends inside a transaction, or with a statement still prepared, does not hand its
// connection on: the transaction ends with it, and the file is free for the next writer at once.
TEST_F(StoreDbTest, ACallThatEndsInATransactionLeavesNothingOpen) {
    rawExec(file(), "create table Marks (name TEXT)");
    {
        stores::StoreDb db(kFile);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
        ASSERT_TRUE(db.exec("insert into Marks values (?)", {std::string("unfinished")}));
    }
    EXPECT_EQ(marks(), "");
    {
        stores::StoreDb db(kFile);
        ASSERT_TRUE(db.ok());
        EXPECT_TRUE(db.exec("insert into Marks values ('written')"));
    }
    // Another process's writer does not wait for a lock either.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; insert into Marks values ('other'); COMMIT", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(marks(), "other,written");
}

// Two calls at once on one file each have a connection of their own: one sees the other's commit
// as a change of the data version, as two processes would.
TEST_F(StoreDbTest, CallsAtOnceHaveConnectionsOfTheirOwn) {
    rawExec(file(), "create table Marks (name TEXT)");
    { stores::StoreDb warm(kFile); } // a kept connection for the first call below
    stores::StoreDb reader(kFile);
    ASSERT_TRUE(reader.ok());
    const auto before = reader.dataVersion();
    ASSERT_TRUE(before);
    {
        stores::StoreDb writer(kFile);
        ASSERT_TRUE(writer.exec("insert into Marks values ('w')"));
    }
    const auto after = reader.dataVersion();
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before);
    auto rows = reader.query("select name from Marks");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
}

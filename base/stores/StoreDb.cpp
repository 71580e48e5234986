#include "base/stores/StoreDb.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <sqlite3.h>

#include <mutex>

namespace stores {

namespace {

// Once, before the process's first connection: SQLite's page cache takes no block of twenty
// pages for each connection as it opens (every page of which it touches then). A store's
// connection is short and reads a few pages, which the cache then takes one at a time. (Where
// SQLite was already started in this process, the setting is refused and nothing changes.)
void configureSqliteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

} // namespace

StoreDb::StoreDb(const std::string& fileName) {
    std::string path = rt::Files::join(rt::Paths::documents(), fileName);
    if (!rt::Files::isRegularFile(path)) return;
    configureSqliteOnce();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    // Another connection (a refresh pass, a second screen) may hold the file for a moment: wait
    // for it rather than answer an empty list or a failed write.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // What a change replaces or deletes is overwritten in the file, not left in its free space.
    sqlite3_exec(db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
    m_db = db;
}

StoreDb::~StoreDb() { close(); }

void StoreDb::close() {
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

namespace {

bool bindAll(sqlite3_stmt* stmt, const std::vector<SqlValue>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        int rc;
        if (const auto* n = std::get_if<std::int64_t>(&args[i]))
            rc = sqlite3_bind_int64(stmt, int(i + 1), *n);
        else {
            const std::string& s = std::get<std::string>(args[i]);
            rc = sqlite3_bind_text(stmt, int(i + 1), s.data(), int(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

// Steps a bound statement to its end; true when it ended without an error.
bool runToEnd(sqlite3_stmt* stmt) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

std::optional<std::vector<StoreDb::Row>> readRows(sqlite3_stmt* stmt) {
    std::vector<StoreDb::Row> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        StoreDb::Row row;
        int n = sqlite3_column_count(stmt);
        for (int c = 0; c < n; ++c) {
            const unsigned char* t = sqlite3_column_text(stmt, c);
            int len = sqlite3_column_bytes(stmt, c);
            row.text.emplace_back(t ? std::string(reinterpret_cast<const char*>(t), size_t(len)) : std::string());
            row.num.push_back(sqlite3_column_int64(stmt, c));
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
}

} // namespace

sqlite3_stmt* StoreDb::prepare(const std::string& sql, const std::vector<SqlValue>& args) {
    if (!m_db) return nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (!bindAll(stmt, args)) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

bool StoreDb::exec(const std::string& sql, const std::vector<SqlValue>& args) {
    sqlite3_stmt* stmt = prepare(sql, args);
    if (!stmt) return false;
    const bool done = runToEnd(stmt);
    sqlite3_finalize(stmt);
    return done;
}

std::optional<std::vector<StoreDb::Row>> StoreDb::query(const std::string& sql, const std::vector<SqlValue>& args) {
    sqlite3_stmt* stmt = prepare(sql, args);
    if (!stmt) return std::nullopt;
    auto rows = readRows(stmt);
    sqlite3_finalize(stmt);
    return rows;
}

StoreDb::Statement StoreDb::statement(const std::string& sql) { return Statement(prepare(sql, {})); }

StoreDb::Statement::~Statement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

StoreDb::Statement& StoreDb::Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (m_stmt) sqlite3_finalize(m_stmt);
        m_stmt = o.m_stmt;
        o.m_stmt = nullptr;
    }
    return *this;
}

bool StoreDb::Statement::bind(const std::vector<SqlValue>& args) {
    if (!m_stmt) return false;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    return bindAll(m_stmt, args);
}

bool StoreDb::Statement::exec(const std::vector<SqlValue>& args) {
    if (!bind(args)) return false;
    const bool done = runToEnd(m_stmt);
    sqlite3_reset(m_stmt);
    return done;
}

std::optional<std::vector<StoreDb::Row>> StoreDb::Statement::query(const std::vector<SqlValue>& args) {
    if (!bind(args)) return std::nullopt;
    auto rows = readRows(m_stmt);
    sqlite3_reset(m_stmt);
    return rows;
}

std::optional<std::int64_t> StoreDb::dataVersion() {
    auto rows = query("PRAGMA data_version");
    if (!rows || rows->empty() || rows->front().num.empty()) return std::nullopt;
    return rows->front().num[0];
}

std::int64_t StoreDb::lastInsertRowId() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

} // namespace stores

#include "base/stores/StoreDb.h"

#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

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

// Connections a store call has finished with, kept open for the next call on the same file: the
// opening, the settings and above all the reading of the file's schema, which the first statement
// of a connection does, were most of a short call's work (a start makes some twenty). A kept
// connection is taken by one call at a time, and only while the file is just as it was when the
// connection was given back (the same inode, size and times): a file written meanwhile by anyone,
// or removed or replaced under its name, is opened anew, as every call did before. A call that
// finds none free opens one. Only a connection with no transaction open and no statement left is
// kept, at most kKeptPerFile of them for each file.
class KeptConnections {
public:
    static constexpr size_t kKeptPerFile = 2;

    struct FileState {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{}, ctime{};
        bool operator==(const FileState& o) const {
            return dev == o.dev && ino == o.ino && size == o.size && same(mtime, o.mtime) && same(ctime, o.ctime);
        }
        static bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
    };
    static FileState stateOf(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }

    // A kept connection of the file at `path`, which is now in `state`; null when there is none.
    // Those kept while the file was otherwise are closed.
    sqlite3* take(const std::string& path, const FileState& state) {
        std::vector<sqlite3*> stale;
        sqlite3* found = nullptr;
        {
            std::lock_guard held(m_lock);
            auto it = m_byPath.find(path);
            if (it == m_byPath.end()) return nullptr;
            auto& kept = it->second;
            for (auto k = kept.begin(); k != kept.end();) {
                if (!found && k->state == state) {
                    found = k->db;
                    k = kept.erase(k);
                } else if (!(k->state == state)) {
                    stale.push_back(k->db);
                    k = kept.erase(k);
                } else {
                    ++k;
                }
            }
            if (kept.empty()) m_byPath.erase(it);
        }
        for (sqlite3* db : stale) sqlite3_close(db);
        return found;
    }

    // Keeps `db`, a connection of the file at `path` (the inode `ino` of device `dev`), for the
    // next call, or closes it.
    void give(sqlite3* db, const std::string& path, dev_t dev, ino_t ino) {
        struct stat st;
        if (sqlite3_get_autocommit(db) != 0 && sqlite3_next_stmt(db, nullptr) == nullptr &&
            ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
            std::lock_guard held(m_lock);
            auto& kept = m_byPath[path];
            if (kept.size() < kKeptPerFile) {
                kept.push_back({db, stateOf(st)});
                return;
            }
        }
        sqlite3_close(db);
    }

private:
    struct Kept {
        sqlite3* db;
        FileState state;
    };
    std::mutex m_lock;
    std::map<std::string, std::vector<Kept>> m_byPath;
};

KeptConnections& keptConnections() {
    // Never destroyed: a store call on another thread may still end while the program exits.
    static auto* kept = new KeptConnections;
    return *kept;
}

} // namespace

StoreDb::StoreDb(const std::string& fileName) : m_path(rt::Files::join(rt::Paths::documents(), fileName)) {
    struct stat st;
    if (m_path.empty() || ::stat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    if (sqlite3* kept = keptConnections().take(m_path, KeptConnections::stateOf(st))) {
        m_db = kept;
        return;
    }
    configureSqliteOnce();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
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
    if (m_db) keptConnections().give(m_db, m_path, dev_t(m_dev), ino_t(m_ino));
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

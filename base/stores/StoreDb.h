// A short-lived connection to one of the database files in Documents, as every store call uses:
// open (never create), run statements with bound values, close. Values are always bound as
// parameters, so no text ever changes what a statement does. A connection closed with no
// transaction open and no statement left is kept open for the next call on the same file, which
// then reads the file's schema no more, as long as nothing has written, removed or replaced the
// file meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace stores {

using SqlValue = std::variant<std::int64_t, std::string>;

class StoreDb {
public:
    // How long a statement waits for another connection's lock on the file before it fails.
    static constexpr int kBusyTimeoutMs = 2000;
    // Opens Documents/fileName when the file exists; ok() tells whether it did.
    explicit StoreDb(const std::string& fileName);
    ~StoreDb();
    StoreDb(const StoreDb&) = delete;
    StoreDb& operator=(const StoreDb&) = delete;

    bool ok() const { return m_db != nullptr; }
    // Ends this call's use of the file early; ok() is false afterwards.
    void close();

    // Runs one statement to its end; true when it succeeded (also when no row matched).
    bool exec(const std::string& sql, const std::vector<SqlValue>& args = {});

    // A result row: every column as text (NULL as empty text) and as integer (NULL as 0).
    struct Row {
        std::vector<std::string> text;
        std::vector<std::int64_t> num;
    };
    // Runs a select; nullopt when it could not be prepared or failed.
    std::optional<std::vector<Row>> query(const std::string& sql, const std::vector<SqlValue>& args = {});

    // The row id of the last row this connection inserted.
    std::int64_t lastInsertRowId() const;

    // A statement prepared once and run many times on this connection (a long list's reads and
    // writes): each run binds its values, runs to the end and leaves it ready for the next.
    class Statement {
    public:
        Statement() = default;
        ~Statement();
        Statement(Statement&& o) noexcept : m_stmt(o.m_stmt) { o.m_stmt = nullptr; }
        Statement& operator=(Statement&& o) noexcept;
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        bool ok() const { return m_stmt != nullptr; }
        // Runs with these values to its end; true when it succeeded.
        bool exec(const std::vector<SqlValue>& args);
        // Runs a select with these values; nullopt when it failed.
        std::optional<std::vector<Row>> query(const std::vector<SqlValue>& args);

    private:
        friend class StoreDb;
        explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
        bool bind(const std::vector<SqlValue>& args);
        sqlite3_stmt* m_stmt = nullptr;
    };
    // A statement of this connection; not ok() when it could not be prepared. It must go before
    // the connection does.
    Statement statement(const std::string& sql);

    // SQLite's data version of the file as this connection sees it: it changes when another
    // connection has committed a change since this one last looked (this connection's own commits
    // leave it), so a reader can tell whether what it read earlier still holds. Nothing when it
    // could not be read.
    std::optional<std::int64_t> dataVersion();

private:
    sqlite3_stmt* prepare(const std::string& sql, const std::vector<SqlValue>& args);

    sqlite3* m_db = nullptr;
    std::string m_path;
    // The file's identity when it was opened (device and inode).
    std::uint64_t m_dev = 0, m_ino = 0;
};

} // namespace stores

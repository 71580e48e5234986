// Build-time tool: turns one SQL file into a fresh SQLite database (a template the application
// copies into Documents). Usage: make_template IN.sql OUT.sqlite
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.sql OUT.sqlite\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "make_template: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream sql;
    sql << in.rdbuf();
    // Writing to a sibling ".tmp" file and renaming it only at the end means OUT.sqlite is
    // replaced only by a database whose whole script ran, and a failed run leaves the earlier
    // output as it was.
    std::string tmp = std::string(argv[2]) + ".tmp";
    // Removes a temporary file left by an earlier failed run, so that the script starts from an
    // empty database instead of adding to old tables.
    std::remove(tmp.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(tmp.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "make_template: cannot create %s\n", tmp.c_str());
        // sqlite3_open can hand back a handle even when it fails, and closing it frees that
        // handle; closing null does nothing.
        sqlite3_close(db);
        return 1;
    }
    char* err = nullptr;
    // sqlite3_exec runs the script's statements in turn and stops at the first error, and err then
    // holds the message for it.
    if (sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "make_template: %s: %s\n", argv[1], err ? err : "error");
        sqlite3_free(err);
        sqlite3_close(db);
        std::remove(tmp.c_str());
        return 1;
    }
    sqlite3_close(db);
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "make_template: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

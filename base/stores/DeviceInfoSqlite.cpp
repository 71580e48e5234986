#include "base/stores/DeviceInfoSqlite.h"

#include "base/stores/DevicePasswords.h"
#include "base/stores/StoreDb.h"
#include "base/stores/StoreLocks.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace stores {

namespace {

const char* kSelect =
    "select djLsh,p2p,pushtype,devname,uuid,IP,domain,userName,passwd,port,chnNum,online,photoPath,remark,"
    "kind,mainAddr,subAddr,transport,caps,https,certificate from DeviceInfo";

// The twenty columns other than the row id, in the order of columns() below.
const char* kInsert = "insert into DeviceInfo (p2p,pushtype,devName,uuid,IP,domain,userName,passwd,port,"
                      "chnNum,online,photoPath,remark,kind,mainAddr,subAddr,transport,caps,https,certificate) "
                      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// The row id travels as text and is compared as a number, as the row id column holds it.
const char* kUpdate = "update DeviceInfo set p2p = ?,pushtype = ?,devname = ?,uuid = ?,IP = ?,domain = ?,"
                      "userName = ?,passwd = ?,port = ?,chnNum = ?,online = ?,photoPath = ?,remark = ?,"
                      "kind = ?,mainAddr = ?,subAddr = ?,transport = ?,caps = ?,https = ?,certificate = ? where djLsh = CAST(? AS INTEGER)";

// The camera columns, which stores written before cameras existed lack (and the HTTPS ones, which
// stores written before ONVIF cameras could be reached over HTTPS lack): added with their defaults
// when such a store is opened, so every device it holds reads as what it was.
struct AddedColumn {
    const char* name;
    const char* definition;
};
constexpr AddedColumn kCameraColumns[] = {
    {"kind", "kind TEXT DEFAULT '0'"},
    {"mainAddr", "mainAddr TEXT DEFAULT ''"},
    {"subAddr", "subAddr TEXT DEFAULT ''"},
    {"transport", "transport TEXT DEFAULT '0'"},
    {"caps", "caps TEXT DEFAULT ''"},
    {"https", "https TEXT DEFAULT '0'"},
    {"certificate", "certificate TEXT DEFAULT ''"},
};

// Opens the list's file, first giving a store of the earlier layout the camera columns. A store
// that can't take them stays unopened (ok() false), as a missing file does.
class ListDb : public StoreDb {
public:
    explicit ListDb(const std::string& file) : StoreDb(file) {
        if (ok() && !addMissingColumns()) close();
    }

private:
    bool addMissingColumns() {
        auto rows = query("PRAGMA table_info(DeviceInfo)");
        if (!rows || rows->empty()) return false;
        std::vector<std::string> have;
        for (const auto& r : *rows)
            if (r.text.size() > 1) have.push_back(r.text[1]);
        for (const auto& c : kCameraColumns) {
            if (std::find(have.begin(), have.end(), c.name) != have.end()) continue;
            // Two processes (or two connections) may both find it missing: the second add fails
            // and is fine as long as the column is there afterwards.
            if (!exec(std::string("ALTER TABLE DeviceInfo ADD COLUMN ") + c.definition) && !hasColumn(c.name))
                return false;
        }
        return true;
    }
    bool hasColumn(const char* name) {
        auto rows = query("PRAGMA table_info(DeviceInfo)");
        if (!rows) return false;
        for (const auto& r : *rows)
            if (r.text.size() > 1 && r.text[1] == name) return true;
        return false;
    }
};

// A camera's address as stored: without credentials (a typed one that held them loses them
// here too), and empty when it is no kind's address at all.
std::string storedAddress(const std::string& typed) {
    if (typed.empty()) return typed;
    const StreamAddressParts parts = kry::splitAnyAddress(typed);
    return parts.valid ? parts.address : std::string();
}

// A row as the device record: its password column stands for the password (DevicePasswords).
void fill(DeviceInfo& info, const StoreDb::Row& row, DevicePasswords& passwords) {
    const auto& t = row.text;
    info.setDjLsh(t[0]);
    info.setIsP2P(t[1]);
    info.setPushType(t[2]);
    info.setDevname(t[3]);
    info.setUuid(t[4]);
    info.setIpaddr(t[5]);
    info.setDomain(t[6]);
    info.setUserName(t[7]);
    info.setPasswd(passwords.resolve(t[8]));
    info.setNPort(t[9]);
    info.setNChnNum(t[10]);
    info.setOnline(t[11]);
    info.setPhotoPath(t[12]);
    info.setRemark(t[13]);
    info.setKind(t[14].empty() ? "0" : t[14]);
    info.setMainAddress(t[15]);
    info.setSubAddress(t[16]);
    info.setTransport(t[17].empty() ? "0" : t[17]);
    info.setCaps(t[18]);
    info.setHttps(t[19].empty() ? "0" : t[19]);
    info.setCertificate(t[20]);
}

// The columns of a record, its password column given (never the password itself).
std::vector<SqlValue> columns(const DeviceInfo& d, const std::string& passwdColumn) {
    return {d.isP2P(),     d.pushType(),  d.devname(),    d.uuid(),     d.ipaddr(),
            d.domain(),    d.userName(),  passwdColumn,   d.nPort(),    d.nChnNum(),
            d.online(),    d.photoPath(), d.remark(),     d.kind(),     storedAddress(d.mainAddress()),
            storedAddress(d.subAddress()), d.transport(), d.caps(),      d.https(),    d.certificate()};
}

// The password column a row holds now ("" when there is no such row).
std::string passwdColumnOf(StoreDb& db, const std::string& djLsh) {
    auto rows = db.query("select passwd from DeviceInfo where djLsh = CAST(? AS INTEGER)", {djLsh});
    return rows && !rows->empty() && !rows->front().text.empty() ? rows->front().text[0] : std::string();
}

} // namespace

bool DeviceListStore::addItem(const DeviceInfo& info) const {
    ListDb db(m_file);
    if (!db.ok()) return false;
    DevicePasswords& passwords = DevicePasswords::of(m_file);
    const auto column = passwords.keep(info.passwd(), {});
    if (!column) return false;
    if (db.exec(kInsert, columns(info, *column))) return true;
    passwords.forget(*column);
    return false;
}

bool DeviceListStore::updateItem(const DeviceInfo& info) const {
    ListDb db(m_file);
    if (!db.ok()) return false;
    DevicePasswords& passwords = DevicePasswords::of(m_file);
    const std::string before = passwdColumnOf(db, info.djLsh());
    const auto column = passwords.keep(info.passwd(), before);
    if (!column) return false;
    auto args = columns(info, *column);
    args.emplace_back(info.djLsh());
    if (!db.exec(kUpdate, args)) {
        if (*column != before) passwords.forget(*column);
        return false;
    }
    if (*column != before) passwords.forget(before);
    return true;
}

bool DeviceListStore::updateDevState(bool online, int devID) const {
    if (devID == 0) return false;
    ListDb db(m_file);
    if (!db.ok()) return false;
    std::string flag = online ? "1" : "0";
    if (devID == -1) return db.exec("update DeviceInfo set online = ?", {flag});
    return db.exec("update DeviceInfo set online = ? where djLsh = ?", {flag, std::int64_t(devID)});
}

bool DeviceListStore::deleteItem(int devID) const {
    ListDb db(m_file);
    if (!db.ok()) return false;
    const std::string before = passwdColumnOf(db, std::to_string(devID));
    if (!db.exec("delete from DeviceInfo where djLsh = ?", {std::int64_t(devID)})) return false;
    DevicePasswords::of(m_file).forget(before);
    return true;
}

DeviceInfo DeviceListStore::readOne(const std::string& tail, const std::vector<std::string>& args) const {
    DeviceInfo info;
    ListDb db(m_file);
    if (!db.ok()) return info;
    std::vector<SqlValue> bound(args.begin(), args.end());
    auto rows = db.query(std::string(kSelect) + tail, bound);
    if (!rows) return info;
    for (const auto& row : *rows) fill(info, row, DevicePasswords::of(m_file));
    return info;
}

DeviceInfo DeviceListStore::getItem(int devID) const {
    DeviceInfo info;
    ListDb db(m_file);
    if (!db.ok()) return info;
    auto rows = db.query(std::string(kSelect) + " where djLsh = ?", {std::int64_t(devID)});
    if (rows)
        for (const auto& row : *rows) fill(info, row, DevicePasswords::of(m_file));
    return info;
}

DeviceInfo DeviceListStore::getRecentItem() const { return readOne(" Order by djlsh DESC LIMIT 1", {}); }

DeviceInfo DeviceListStore::getItemByName(const std::string& name) const {
    return readOne(" where devname = ?", {name});
}

DeviceInfo DeviceListStore::getItemByUuid(const std::string& uuid) const {
    return readOne(" where uuid = ?", {uuid});
}

std::vector<DeviceInfo> DeviceListStore::getDeviceInfoList() const {
    std::vector<DeviceInfo> list;
    ListDb db(m_file);
    if (!db.ok()) return list;
    auto rows = db.query(kSelect);
    if (!rows) return list;
    list.reserve(rows->size());
    DevicePasswords& passwords = DevicePasswords::of(m_file);
    for (const auto& row : *rows) {
        DeviceInfo info;
        fill(info, row, passwords);
        list.push_back(std::move(info));
    }
    return list;
}

std::vector<std::string> DeviceListStore::getP2PDeviceList() const {
    std::vector<std::string> list;
    ListDb db(m_file);
    if (!db.ok()) return list;
    auto rows = db.query("select uuid from DeviceInfo where p2p = '1' and uuid is not null");
    if (!rows) return list;
    for (const auto& row : *rows) list.push_back(row.text[0]);
    return list;
}

StoreLock& DeviceListStore::lock() {
    static StoreLock deviceStores;
    return deviceStores;
}

bool DeviceListStore::modifyItem(int devID, const std::function<void(DeviceInfo&)>& change) const {
    std::lock_guard held(lock());
    DeviceInfo info = getItem(devID);
    if (info.djLsh() == "0") return false;
    change(info);
    info.setDjLsh(std::to_string(devID));
    return updateItem(info);
}

namespace {

// A long merge works in slices, each in its own transaction under the device stores' lock: a slice ends after
// this many records or once it has held the lock this long, whichever comes first.
constexpr size_t kSliceRecords = 2000;
constexpr auto kSliceTime = std::chrono::milliseconds(20);
// Between two slices the callers waiting for the lock go first, for at most this long (a steady
// stream of them must not hold the merge up for good).
constexpr auto kLetInLimit = std::chrono::milliseconds(50);
// The stored rows are read in pages of this many rows, outside the lock.
constexpr std::int64_t kReadPage = 2000;
// Reads outside the lock in a row that other writers may spoil before the merge reads the rows
// under the lock instead.
constexpr int kReadsOutsideTheLock = 3;

void letWaitersIn(StoreLock& lock) {
    const auto until = std::chrono::steady_clock::now() + kLetInLimit;
    while (lock.waiting() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

} // namespace

bool DeviceListStore::mergeByUuid(const std::vector<DeviceInfo>& fetched,
                                  const std::function<void(DeviceInfo&, const DeviceInfo&)>& update,
                                  const std::function<void(DeviceInfo&)>& prepareNew,
                                  const std::function<bool()>& proceed) const {
    ListDb db(m_file);
    if (!db.ok()) return false;
    StoreDb::Statement insert = db.statement(kInsert), rewrite = db.statement(kUpdate),
                       page = db.statement(std::string(kSelect) + " where djLsh > ? order by djLsh limit ?");
    if (!insert.ok() || !rewrite.ok() || !page.ok()) return false;

    // The stored rows by serial number (of several rows the last one wins, as in getItemByUuid),
    // as they were at data version `readAt`; the merge's own writes are kept in it as they are
    // made. Another connection's commit changes the data version, and the rows are read again.
    std::unordered_map<std::string, DeviceInfo> byUuid;
    // The password column of each of those rows.
    std::unordered_map<std::string, std::string> columnOf;
    DevicePasswords& passwords = DevicePasswords::of(m_file);
    std::optional<std::int64_t> readAt;
    auto readStore = [&]() -> bool {
        byUuid.clear();
        columnOf.clear();
        const auto before = db.dataVersion();
        if (!before) return false;
        std::int64_t after = std::numeric_limits<std::int64_t>::min();
        for (;;) {
            auto rows = page.query({after, kReadPage});
            if (!rows) return false;
            for (const auto& row : *rows) {
                DeviceInfo info;
                fill(info, row, passwords);
                after = row.num[0];
                columnOf[info.uuid()] = row.text[8];
                byUuid[info.uuid()] = std::move(info);
            }
            if (std::int64_t(rows->size()) < kReadPage) break;
        }
        // The pages are one picture of the file only when nobody committed between them.
        const auto now = db.dataVersion();
        if (!now || *now != *before) return true; // readAt stays empty: read again
        readAt = *now;
        return true;
    };

    auto& storesLock = lock();
    size_t next = 0;
    int readsOutside = 0;

    // The passwords of the records that will be added go to the keychain first, in one write and
    // outside the lock; a record that turns out to be stored already by its turn leaves its
    // reference unused, and it goes at the end.
    if (!readStore()) return false;
    ++readsOutside;
    std::vector<size_t> addedAt;
    std::vector<std::string> addedPasswords;
    for (size_t i = 0; i < fetched.size(); ++i) {
        if (byUuid.count(fetched[i].uuid()) || fetched[i].passwd().empty()) continue;
        addedAt.push_back(i);
        addedPasswords.push_back(fetched[i].passwd());
    }
    std::vector<std::string> made;
    if (!addedAt.empty()) {
        auto refs = passwords.keepAll(addedPasswords);
        if (!refs) return false;
        made = std::move(*refs);
    }
    std::unordered_map<size_t, std::string> madeFor; // fetched index -> its reference
    for (size_t k = 0; k < addedAt.size(); ++k) madeFor[addedAt[k]] = made[k];
    std::set<std::string> usedRefs;
    struct Settle {
        DevicePasswords& passwords;
        const std::vector<std::string>& made;
        const std::set<std::string>& used;
        ~Settle() {
            std::set<std::string> unused;
            for (const auto& ref : made)
                if (!used.count(ref)) unused.insert(ref);
            passwords.settle(made, unused);
        }
    } settle{passwords, made, usedRefs};

    while (next < fetched.size()) {
        if (!readAt && readsOutside < kReadsOutsideTheLock) {
            ++readsOutside;
            if (!readStore()) return false;
        }
        std::unique_lock held(storesLock);
        if (proceed && !proceed()) return false;
        // The write lock of the file from here to the commit: no other connection commits
        // meanwhile, so what the data version says holds for the whole slice.
        if (!db.exec("BEGIN IMMEDIATE")) return false;
        const auto version = db.dataVersion();
        if (!version || !readAt || *version != *readAt) {
            readAt.reset();
            if (readsOutside < kReadsOutsideTheLock) { // changed since the read: read it again outside
                db.exec("ROLLBACK");
                continue;
            }
            // Writers keep changing the file: read it within this transaction.
            if (!readStore() || !readAt) {
                db.exec("ROLLBACK");
                return false;
            }
        }
        const auto sliceEnd = std::chrono::steady_clock::now() + kSliceTime;
        for (size_t inSlice = 0; next < fetched.size() && inSlice < kSliceRecords; ++inSlice, ++next) {
            if (inSlice > 0 && std::chrono::steady_clock::now() >= sliceEnd) break;
            const DeviceInfo& record = fetched[next];
            auto stored = byUuid.find(record.uuid());
            if (stored != byUuid.end()) {
                update(stored->second, record);
                std::string& before = columnOf[record.uuid()];
                // The same password keeps its reference: no keychain write.
                const auto column = passwords.keep(stored->second.passwd(), before);
                if (!column) continue; // a write that fails leaves the others
                auto args = columns(stored->second, *column);
                args.emplace_back(stored->second.djLsh());
                if (!rewrite.exec(args)) {
                    if (*column != before) passwords.forget(*column);
                    continue;
                }
                if (*column != before) passwords.forget(before);
                before = *column;
                continue;
            }
            DeviceInfo added = record;
            prepareNew(added);
            std::optional<std::string> column;
            auto premade = madeFor.find(next);
            const bool usesPremade = premade != madeFor.end() && added.passwd() == record.passwd();
            if (usesPremade)
                column = premade->second;
            else
                column = passwords.keep(added.passwd(), {});
            if (!column) continue;
            if (!insert.exec(columns(added, *column))) {
                if (!usesPremade) passwords.forget(*column);
                continue;
            }
            if (usesPremade) usedRefs.insert(*column);
            added.setDjLsh(std::to_string(db.lastInsertRowId()));
            columnOf[added.uuid()] = *column;
            byUuid[added.uuid()] = std::move(added); // the same serial again in the list updates this row
        }
        if (!db.exec("COMMIT")) {
            db.exec("ROLLBACK");
            return false;
        }
        held.unlock();
        readsOutside = 0;
        if (next < fetched.size()) letWaitersIn(storesLock);
    }
    return true;
}

} // namespace stores

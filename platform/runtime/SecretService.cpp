/*
 * Reaches the desktop keyring through libsecret, which is loaded with dlopen on first use.
 * SecretLibrary resolves every GLib, GIO and libsecret function it needs through that one handle.
 * Each public call takes the process-wide call mutex, starts a Deadline whose cancellable goes to
 * every blocking call, opens the service over the session bus, builds an Attributes table (folder,
 * service, account) and makes one synchronous libsecret call under the shared schema. available()
 * also records the first bus address reached and refuses any later, different one. takeError turns
 * each GError into the caller's `why` text and frees it.
 */
#include "platform/runtime/SecretService.h"

#include <libsecret/secret.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace rt {

namespace {

// libsecret's soname (its ABI has been 0 since 2012); GLib and GIO come with it, and their
// functions are found through its handle.
constexpr const char* kLibrary = "libsecret-1.so.0";

// Holds one function pointer per name in the list below. Each pointer is typed from the real
// declaration in the libsecret and GLib headers, so calls through it are type-checked as if the
// library were linked.
struct SecretLibrary {
// This one list both declares the members and drives the dlsym lookups in open(), so adding a
// function takes only a new line here.
#define KRY_SECRET_FUNCTIONS(X)                                                                                       \
    X(g_bus_get_sync)                                                                                                 \
    X(g_dbus_connection_set_exit_on_close)                                                                            \
    X(g_object_unref)                                                                                                 \
    X(g_error_free)                                                                                                   \
    X(g_hash_table_new)                                                                                               \
    X(g_hash_table_insert)                                                                                            \
    X(g_hash_table_lookup)                                                                                            \
    X(g_hash_table_unref)                                                                                             \
    X(g_str_hash)                                                                                                     \
    X(g_str_equal)                                                                                                    \
    X(g_list_free_full)                                                                                               \
    X(g_cancellable_new)                                                                                              \
    X(g_cancellable_cancel)                                                                                           \
    X(secret_service_get_sync)                                                                                        \
    X(secret_collection_for_alias_sync)                                                                               \
    X(secret_service_store_sync)                                                                                      \
    X(secret_service_lookup_sync)                                                                                     \
    X(secret_service_clear_sync)                                                                                      \
    X(secret_service_search_sync)                                                                                     \
    X(secret_item_get_attributes)                                                                                     \
    X(secret_item_get_secret)                                                                                         \
    X(secret_value_new)                                                                                               \
    X(secret_value_get)                                                                                               \
    X(secret_value_unref)
#define KRY_SECRET_MEMBER(name) decltype(&::name) name = nullptr;
    KRY_SECRET_FUNCTIONS(KRY_SECRET_MEMBER)
#undef KRY_SECRET_MEMBER

    // Nothing when the library or one of its functions is missing (then and on every later call).
    static const SecretLibrary* get() {
        // Never freed: GLib's threads live on to the end of the program, as with a linked library.
        static const SecretLibrary* const lib = open().release();
        // The function-local static runs open() once, with thread-safe initialisation. A failed
        // open stays null for the program's life, so a missing library is not tried again.
        return lib;
    }

private:
    static std::unique_ptr<SecretLibrary> open() {
        // RTLD_NOW resolves libsecret's own symbols at load time, so a broken install fails here.
        // RTLD_LOCAL keeps them out of the global namespace, which is why each function is fetched
        // with dlsym on this handle; that lookup also searches the handle's dependencies.
        void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        auto lib = std::make_unique<SecretLibrary>();
        // Every missing name is printed before giving up, so one run lists all that are absent,
        // not just the first.
        bool complete = true;
#define KRY_SECRET_LOOKUP(name)                                                                                       \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name));                                          \
    if (!lib->name) {                                                                                                 \
        std::fprintf(stderr, "%s has no %s\n", kLibrary, #name);                                                      \
        complete = false;                                                                                             \
    }
        KRY_SECRET_FUNCTIONS(KRY_SECRET_LOOKUP)
#undef KRY_SECRET_LOOKUP
        if (!complete) return nullptr;
        return lib;
    }
};

// One call to the keyring at a time: the answers come in one order, and a prompt is never asked
// twice at once.
std::mutex& callMutex() {
    // Never destroyed, so it stays valid even for calls made while other statics are being
    // destroyed at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}

// Built once and never freed, with the attributes in the order folder, service, account. The
// remaining entries of the attributes array stay zeroed by the value-initialisation, which ends
// the list for libsecret. SECRET_SCHEMA_NONE leaves libsecret matching items by the schema's name
// as well as by these attributes.
const SecretSchema* schema() {
    static const SecretSchema* s = [] {
        auto* made = new SecretSchema{};
        made->name = SecretService::kSchemaName;
        made->flags = SECRET_SCHEMA_NONE;
        made->attributes[0].name = "folder";
        made->attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        made->attributes[1].name = "service";
        made->attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        made->attributes[2].name = "account";
        made->attributes[2].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return made;
    }();
    return s;
}

// A call's time limit: the cancellable handed to libsecret is cancelled once the limit has passed
// (libsecret then dismisses a prompt that is still open and answers with an error).
class Deadline {
public:
    // A watcher thread waits on the condition variable for at most `limit`. If the destructor has
    // not set m_done by then, the thread cancels the cancellable, and the libsecret call under way
    // returns with a cancellation error. The wait's predicate covers spurious wake-ups and a
    // notify that arrives before the thread starts waiting.
    Deadline(const SecretLibrary& lib, std::chrono::milliseconds limit) : m_lib(lib) {
        m_cancellable = lib.g_cancellable_new();
        m_watch = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) m_lib.g_cancellable_cancel(m_cancellable);
        });
    }
    // m_done is set under the mutex before notifying, so the watcher either sees it before waiting
    // or is woken by it. Joining comes before the unref, so the watcher can no longer cancel a
    // freed object.
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_watch.join();
        m_lib.g_object_unref(m_cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

private:
    const SecretLibrary& m_lib;
    GCancellable* m_cancellable = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    // Started in the constructor body, after every other member exists, because the thread reads
    // m_mutex, m_cv, m_done and m_cancellable.
    std::thread m_watch;
};

// The attributes of a search or an item; the texts must outlive the table.
class Attributes {
public:
    // The table is made without key or value destroy functions, so it only borrows pointers. Names
    // are string literals; values point into m_folder or the method's arguments, and both outlive
    // the local Attributes in each caller.
    explicit Attributes(const SecretLibrary& lib) : m_lib(lib), m_table(lib.g_hash_table_new(lib.g_str_hash, lib.g_str_equal)) {}
    ~Attributes() { m_lib.g_hash_table_unref(m_table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    Attributes& add(const char* name, const std::string& value) {
        // The string's buffer is stored, not copied, so `value` must not be changed or destroyed
        // while the table is in use.
        m_lib.g_hash_table_insert(m_table, const_cast<char*>(name), const_cast<char*>(value.c_str()));
        return *this;
    }
    GHashTable* table() const { return m_table; }

private:
    const SecretLibrary& m_lib;
    GHashTable* m_table;
};

// Fills `why` with GLib's message, or with the fallback when there is no error or it has no
// message. It frees the error in every case, so callers must not touch it afterwards.
void takeError(const SecretLibrary& lib, GError* error, std::string* why, const char* fallback) {
    if (why) *why = error && error->message ? error->message : fallback;
    if (error) lib.g_error_free(error);
}

// Whether the session bus's address is known without starting a bus for it, and which it is.
bool sessionBusAddress(std::string& address) {
    // A set, non-empty address is taken as it stands; only the fallback below is checked to exist.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) {
        address = a;
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute runtime folder whose "bus" entry is a socket counts. For example,
    // /run/user/1000 gives unix:path=/run/user/1000/bus; an unset or relative value gives no
    // address, so the caller answers no session bus.
    if (!runtime || runtime[0] != '/') return false;
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st;
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    address = "unix:path=" + socket;
    return true;
}

// The keyring's service object of this process (libsecret keeps it); null with `why` when none.
// The bus reached is noted in `reached` (when given) as `address`.
::SecretService* openService(const SecretLibrary& lib, GCancellable* cancellable, std::string* why,
                             std::string* reached = nullptr, const std::string& address = {}) {
    GError* error = nullptr;
    // The session bus stays open for the rest of the program; if it goes away, the program does
    // not end with it (GLib's default for the shared connection), the keyring's calls fail.
    GDBusConnection* bus = lib.g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (!bus) {
        takeError(lib, error, why, "no session bus");
        return nullptr;
    }
    lib.g_dbus_connection_set_exit_on_close(bus, FALSE);
    lib.g_object_unref(bus); // GLib keeps the shared connection
    // Only the first successful reach is recorded and later calls leave `reached` alone; this is
    // how available() notices a changed address. The other methods pass no `reached`.
    if (reached && reached->empty()) *reached = address;
    ::SecretService* service = lib.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    // On success the caller owns one reference to the service and must unref it; on failure the
    // result is null and `why` holds the reason.
    if (!service) takeError(lib, error, why, "the Secret Service did not answer");
    return service;
}

// Valid UTF-8 without NUL: stored as text, which the keyring manager can show.
bool isText(const std::string& s) {
    // Checks lead bytes: 0xC2–0xDF start 2-byte sequences, 0xE0–0xEF 3-byte and 0xF0–0xF4 4-byte;
    // any other byte of 0x80 or more fails. For example, "é" is C3 A9: more=1, A9&0xC0 is 0x80,
    // and i advances by 2.
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0) return false;
        size_t more = 0;
        if (c >= 0x80) {
            if (c >= 0xC2 && c <= 0xDF) more = 1;
            else if (c >= 0xE0 && c <= 0xEF) more = 2;
            else if (c >= 0xF0 && c <= 0xF4) more = 3;
            else return false;
        }
        // A sequence cut off by the end of the string fails. For example, E2 82 at the end leaves
        // 2 bytes with more=2, and 2 <= 2.
        if (s.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// Copies exactly `length` bytes, so NULs inside binary secrets survive; a null pointer gives an
// empty string. The caller still owns `value`.
std::string valueOf(const SecretLibrary& lib, SecretValue* value) {
    gsize length = 0;
    const gchar* bytes = lib.secret_value_get(value, &length);
    return bytes ? std::string(bytes, length) : std::string();
}

} // namespace

// The environment is checked before the mutex is taken or anything is loaded, so a machine without
// a bus answers at once, with neither libsecret nor a thread.
bool SecretService::available(std::string* why, std::chrono::milliseconds limit) {
    std::string address;
    if (!sessionBusAddress(address)) {
        if (why) *why = "no session bus";
        return false;
    }
    std::lock_guard<std::mutex> lock(callMutex());
    // GLib keeps the first session bus it reached for the rest of the program.
    static std::string* reached = new std::string;
    // Once a bus has been reached, any different address answers no without a D-Bus call. For
    // example, after unix:path=/run/user/1000/bus was reached, any other DBUS_SESSION_BUS_ADDRESS
    // fails here.
    if (!reached->empty() && *reached != address) {
        if (why) *why = "the session bus changed while the program ran";
        return false;
    }
    const SecretLibrary* lib = SecretLibrary::get();
    if (!lib) {
        if (why) *why = std::string(kLibrary) + " could not be loaded";
        return false;
    }
    // One deadline covers both opening the service and looking up the collection, so `limit`
    // bounds the whole check.
    Deadline deadline(*lib, limit);
    std::string reason;
    bool answered = false;
    if (::SecretService* service = openService(*lib, deadline.cancellable(), &reason, reached, address)) {
        GError* error = nullptr;
        // Items go to the default keyring: without one, storing would ask the user to make one.
        SecretCollection* collection = lib->secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE,
                                                                             deadline.cancellable(), &error);
        if (collection) {
            answered = true;
            lib->g_object_unref(collection);
        } else if (error) {
            // A failure, including the deadline's cancellation, gives GLib's message. A null
            // result without an error means no collection has the "default" alias, which the next
            // branch reports.
            takeError(*lib, error, &reason, "the keyring did not answer");
        } else {
            reason = "the keyring has no default collection";
        }
        lib->g_object_unref(service);
    }
    // `why` is also set on success, to an empty string.
    if (why) *why = reason;
    return answered;
}

SecretService::SecretService(std::string folder, std::chrono::milliseconds limit)
    : m_folder(std::move(folder)), m_limit(limit) {}

SecretService::Status SecretService::store(const std::string& service, const std::string& account,
                                           const std::string& label, const std::string& value, std::string* why) {
    const SecretLibrary* lib = SecretLibrary::get();
    if (!lib) {
        if (why) *why = std::string(kLibrary) + " could not be loaded";
        return Status::Failed;
    }
    // The mutex is held through the whole call, including any unlock prompt, so a second thread
    // waits here rather than raising a second prompt.
    std::lock_guard<std::mutex> lock(callMutex());
    // The deadline is made after the lock, so time spent waiting for another call does not count
    // against this call's limit.
    Deadline deadline(*lib, m_limit);
    ::SecretService* keyring = openService(*lib, deadline.cancellable(), why);
    if (!keyring) return Status::Failed;
    Attributes attributes(*lib);
    // With the same three attributes, libsecret replaces an existing item instead of adding a
    // second one; the folder attribute keeps items of different data folders apart.
    attributes.add("folder", m_folder).add("service", service).add("account", account);
    // The content type is chosen per value: a UTF-8 password is stored as text/plain, while bytes
    // such as 0xFF or a NUL make it application/octet-stream. The length is passed explicitly, so
    // the stored bytes are the same either way.
    SecretValue* secret = lib->secret_value_new(value.data(), gssize(value.size()),
                                                isText(value) ? "text/plain" : "application/octet-stream");
    const std::string shown = "krymobile: " + label;
    GError* error = nullptr;
    // A null collection means libsecret's default collection, the one available() checks for.
    const gboolean stored = lib->secret_service_store_sync(keyring, schema(), attributes.table(), nullptr,
                                                           shown.c_str(), secret, deadline.cancellable(), &error);
    // Both references are released before the result is checked, so the failure path below needs
    // no cleanup of its own.
    lib->secret_value_unref(secret);
    lib->g_object_unref(keyring);
    if (!stored) {
        takeError(*lib, error, why, "the keyring did not store the item");
        return Status::Failed;
    }
    return Status::Success;
}

SecretService::Status SecretService::lookup(const std::string& service, const std::string& account,
                                            std::string& value, std::string* why) {
    const SecretLibrary* lib = SecretLibrary::get();
    if (!lib) {
        if (why) *why = std::string(kLibrary) + " could not be loaded";
        return Status::Failed;
    }
    std::lock_guard<std::mutex> lock(callMutex());
    Deadline deadline(*lib, m_limit);
    ::SecretService* keyring = openService(*lib, deadline.cancellable(), why);
    if (!keyring) return Status::Failed;
    Attributes attributes(*lib);
    attributes.add("folder", m_folder).add("service", service).add("account", account);
    GError* error = nullptr;
    SecretValue* secret =
        lib->secret_service_lookup_sync(keyring, schema(), attributes.table(), deadline.cancellable(), &error);
    lib->g_object_unref(keyring);
    // libsecret returns null both when nothing matches and when the call fails; only the error
    // tells the two apart.
    if (!secret) {
        if (error) {
            takeError(*lib, error, why, "the keyring did not answer");
            return Status::Failed;
        }
        return Status::NotFound;
    }
    // valueOf copies the bytes before the unref below frees them.
    value = valueOf(*lib, secret);
    lib->secret_value_unref(secret);
    return Status::Success;
}

SecretService::Status SecretService::remove(const std::string& service, const std::string& account, std::string* why) {
    const SecretLibrary* lib = SecretLibrary::get();
    if (!lib) {
        if (why) *why = std::string(kLibrary) + " could not be loaded";
        return Status::Failed;
    }
    std::lock_guard<std::mutex> lock(callMutex());
    Deadline deadline(*lib, m_limit);
    ::SecretService* keyring = openService(*lib, deadline.cancellable(), why);
    if (!keyring) return Status::Failed;
    Attributes attributes(*lib);
    attributes.add("folder", m_folder).add("service", service).add("account", account);
    GError* error = nullptr;
    // Every item matching the three attributes is removed.
    const gboolean removed =
        lib->secret_service_clear_sync(keyring, schema(), attributes.table(), deadline.cancellable(), &error);
    lib->g_object_unref(keyring);
    // The error is checked first because `removed` is also false when the call failed. FALSE
    // without an error means no item matched.
    if (error) {
        takeError(*lib, error, why, "the keyring did not answer");
        return Status::Failed;
    }
    return removed ? Status::Success : Status::NotFound;
}

// The output is cleared here and again on any failure, so callers never see a partial list.
SecretService::Status SecretService::items(std::vector<Item>& out, std::string* why) {
    out.clear();
    const SecretLibrary* lib = SecretLibrary::get();
    if (!lib) {
        if (why) *why = std::string(kLibrary) + " could not be loaded";
        return Status::Failed;
    }
    std::lock_guard<std::mutex> lock(callMutex());
    Deadline deadline(*lib, m_limit);
    ::SecretService* keyring = openService(*lib, deadline.cancellable(), why);
    if (!keyring) return Status::Failed;
    Attributes attributes(*lib);
    // Only the folder is given, so every service and account of this data folder matches.
    attributes.add("folder", m_folder);
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every match instead of one. UNLOCK lets libsecret ask to unlock
    // locked items, and that prompt counts against the deadline. LOAD_SECRETS fetches the values
    // in the same search, so secret_item_get_secret has them.
    const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* found = lib->secret_service_search_sync(keyring, schema(), attributes.table(), flags,
                                                   deadline.cancellable(), &error);
    lib->g_object_unref(keyring);
    if (error) {
        // A list returned together with an error is freed, with an unref for each item, before
        // failing.
        if (found) lib->g_list_free_full(found, lib->g_object_unref);
        takeError(*lib, error, why, "the keyring did not answer");
        return Status::Failed;
    }
    Status status = Status::Success;
    for (GList* l = found; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        // Both getters return new references: the attribute table, and the value (null when it was
        // not loaded). This is why each turn ends with their unrefs.
        GHashTable* attrs = lib->secret_item_get_attributes(item);
        const auto* service = static_cast<const char*>(attrs ? lib->g_hash_table_lookup(attrs, "service") : nullptr);
        const auto* account = static_cast<const char*>(attrs ? lib->g_hash_table_lookup(attrs, "account") : nullptr);
        SecretValue* secret = lib->secret_item_get_secret(item);
        // Items lacking service or account are skipped silently. One with both but no secret marks
        // the whole search failed, while the loop still frees every item.
        if (service && account && secret) {
            out.push_back({service, account, valueOf(*lib, secret)});
        } else if (service && account) {
            // An item whose secret could not be had (its keyring stayed locked): the list is not whole.
            status = Status::Failed;
            if (why) *why = "the keyring is locked";
        }
        if (secret) lib->secret_value_unref(secret);
        if (attrs) lib->g_hash_table_unref(attrs);
    }
    if (found) lib->g_list_free_full(found, lib->g_object_unref);
    // For example, with three items where the second stayed locked, two are pushed, status becomes
    // Failed, and `out` ends empty.
    if (status != Status::Success) out.clear();
    return status;
}

} // namespace rt

#include "platform/runtime/SecretFile.h"

#include "platform/runtime/Files.h"

// The block cipher and GCM mode of libcrypto, which reading uses (see decrypt()), are declared
// deprecated since OpenSSL 3: they stay exported, and are looked up as optional.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/modes.h>
#include <openssl/opensslv.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#define KRY_SECRETFILE_STR2(x) #x
#define KRY_SECRETFILE_STR(x) KRY_SECRETFILE_STR2(x)

namespace rt::secretfile {

namespace {

// libcrypto binds its calls of its own exported functions (thousands, all at load: it is linked
// to bind now) within itself first: looked up through the program's sixty-odd libraries first,
// they were most of the cost of loading it. The sanitizers' runtimes refuse RTLD_DEEPBIND.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOwnSymbolsFirst = 0;
#else
constexpr int kOwnSymbolsFirst = RTLD_DEEPBIND;
#endif

// libcrypto, opened at the first encryption or decryption instead of when the program starts.
struct CryptoLibrary {
#define KRY_CRYPTO_FUNCTIONS(X)                                                                                       \
    X(EVP_CIPHER_CTX_new)                                                                                             \
    X(EVP_CIPHER_CTX_free)                                                                                            \
    X(EVP_CIPHER_CTX_ctrl)                                                                                            \
    X(EVP_aes_256_gcm)                                                                                                \
    X(EVP_EncryptInit_ex)                                                                                             \
    X(EVP_EncryptUpdate)                                                                                              \
    X(EVP_EncryptFinal_ex)                                                                                            \
    X(EVP_DecryptInit_ex)                                                                                             \
    X(EVP_DecryptUpdate)                                                                                              \
    X(EVP_DecryptFinal_ex)                                                                                            \
    X(EVP_Digest)                                                                                                     \
    X(EVP_sha256)
// Optional: reading goes through the EVP interface without them.
#define KRY_CRYPTO_BLOCKWISE(X)                                                                                       \
    X(AES_set_encrypt_key)                                                                                            \
    X(AES_encrypt)                                                                                                    \
    X(CRYPTO_gcm128_new)                                                                                              \
    X(CRYPTO_gcm128_setiv)                                                                                            \
    X(CRYPTO_gcm128_aad)                                                                                              \
    X(CRYPTO_gcm128_decrypt)                                                                                          \
    X(CRYPTO_gcm128_finish)                                                                                           \
    X(CRYPTO_gcm128_release)                                                                                          \
    X(OPENSSL_cleanse)
#define KRY_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    KRY_CRYPTO_FUNCTIONS(KRY_CRYPTO_MEMBER)
    KRY_CRYPTO_BLOCKWISE(KRY_CRYPTO_MEMBER)
#undef KRY_CRYPTO_MEMBER
    bool blockwise = false; // every function of KRY_CRYPTO_BLOCKWISE was found

    static const CryptoLibrary* get() {
        static const CryptoLibrary* const lib = open().release();
        return lib;
    }

private:
    static std::unique_ptr<CryptoLibrary> open() {
        const char* soname = "libcrypto.so." KRY_SECRETFILE_STR(OPENSSL_VERSION_MAJOR);
        void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL | kOwnSymbolsFirst);
        if (!handle) {
            std::fprintf(stderr, "keychain: cannot load %s: %s\n", soname, dlerror());
            return nullptr;
        }
        auto lib = std::make_unique<CryptoLibrary>();
#define KRY_CRYPTO_LOOKUP(name)                                                                                       \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name));                                          \
    if (!lib->name) return nullptr;
        KRY_CRYPTO_FUNCTIONS(KRY_CRYPTO_LOOKUP)
#undef KRY_CRYPTO_LOOKUP
        lib->blockwise = true;
#define KRY_CRYPTO_OPTIONAL(name)                                                                                     \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name));                                          \
    if (!lib->name) lib->blockwise = false;
        KRY_CRYPTO_BLOCKWISE(KRY_CRYPTO_OPTIONAL)
#undef KRY_CRYPTO_OPTIONAL
        return lib;
    }
};

constexpr char kMagic[8] = {'K', 'R', 'Y', 'K', 'C', '1', '\n', '\0'};
constexpr size_t kKeyIdSize = 8;
constexpr size_t kHeaderSize = sizeof kMagic + kKeyIdSize; // the additional data
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
// A keychain holds passwords and small lists of them: anything larger is not one of ours.
constexpr size_t kMaxFile = 64u << 20;

using Key = std::array<unsigned char, kKeySize>;

bool randomBytes(unsigned char* out, size_t n) {
    while (n > 0) {
        ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        n -= size_t(got);
    }
    return true;
}

std::optional<std::array<unsigned char, kKeyIdSize>> keyId(const CryptoLibrary& c, const Key& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (c.EVP_Digest(key.data(), key.size(), digest, &length, c.EVP_sha256(), nullptr) != 1 || length < kKeyIdSize)
        return std::nullopt;
    std::array<unsigned char, kKeyIdSize> id{};
    std::memcpy(id.data(), digest, kKeyIdSize);
    return id;
}

enum class KeyRead { Read, Missing, Failed };

KeyRead readKey(const std::string& keyPath, Key& key) {
    if (!Files::exists(keyPath)) return KeyRead::Missing;
    auto bytes = Files::readFile(keyPath, 4096);
    if (!bytes) return KeyRead::Failed;
    if (bytes->size() != kKeySize) {
        std::fprintf(stderr, "keychain: the key %s is damaged (it is left as it is)\n", keyPath.c_str());
        return KeyRead::Failed;
    }
    std::memcpy(key.data(), bytes->data(), kKeySize);
    return KeyRead::Read;
}

// The key at `keyPath`, made when there is none. Two processes making it at once agree on one:
// the key is written under a temporary name and linked into place, which fails for the second.
bool keyForWriting(const std::string& keyPath, Key& key) {
    switch (readKey(keyPath, key)) {
    case KeyRead::Read:
        return true;
    case KeyRead::Failed:
        return false;
    case KeyRead::Missing:
        break;
    }
    const std::string dir = Files::parent(keyPath);
    if (!Files::createDirectories(dir, 0700)) return false;
    Key made;
    if (!randomBytes(made.data(), made.size())) return false;
    unsigned char suffix[8];
    if (!randomBytes(suffix, sizeof suffix)) return false;
    char name[40];
    std::snprintf(name, sizeof name, ".key-%02x%02x%02x%02x%02x%02x%02x%02x", suffix[0], suffix[1], suffix[2],
                  suffix[3], suffix[4], suffix[5], suffix[6], suffix[7]);
    const std::string tmp = Files::join(dir, name);
    if (!Files::writeAtomic(tmp, std::string_view(reinterpret_cast<const char*>(made.data()), made.size()), 0600))
        return false;
    const bool linked = ::link(tmp.c_str(), keyPath.c_str()) == 0;
    const int err = errno;
    ::unlink(tmp.c_str());
    if (!linked && err != EEXIST) return false;
    return readKey(keyPath, key) == KeyRead::Read;
}

std::optional<std::string> encrypt(const CryptoLibrary& c, const Key& key, const std::string& plain) {
    const auto id = keyId(c, key);
    if (!id) return std::nullopt;
    std::string out(kMagic, sizeof kMagic);
    out.append(reinterpret_cast<const char*>(id->data()), id->size());
    unsigned char nonce[kNonceSize];
    if (!randomBytes(nonce, sizeof nonce)) return std::nullopt;
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(c.EVP_CIPHER_CTX_free)> ctx(c.EVP_CIPHER_CTX_new(), c.EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    int n = 0;
    std::string body(plain.size() + 16, '\0');
    auto* bodyBytes = reinterpret_cast<unsigned char*>(body.data());
    if (c.EVP_EncryptInit_ex(ctx.get(), c.EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        c.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
        c.EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        c.EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(out.data()),
                            int(kHeaderSize)) != 1 ||
        c.EVP_EncryptUpdate(ctx.get(), bodyBytes, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                            int(plain.size())) != 1)
        return std::nullopt;
    int total = n;
    if (c.EVP_EncryptFinal_ex(ctx.get(), bodyBytes + total, &n) != 1) return std::nullopt;
    total += n;
    body.resize(size_t(total));
    unsigned char tag[kTagSize];
    if (c.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag) != 1) return std::nullopt;
    out += body;
    out.append(reinterpret_cast<const char*>(tag), sizeof tag);
    return out;
}

// AES-256-GCM through the block cipher and the mode directly: the same computation as the EVP
// interface's, without the provider machinery that its first use sets up (reading its
// configuration, building its table of every algorithm), which cost the program's start more than
// loading the library. The plaintext, or nothing when the file fails its check (the tag is
// compared in constant time).
std::optional<std::string> decryptBlockwise(const CryptoLibrary& c, const Key& key, const unsigned char* header,
                                            const unsigned char* nonce, const unsigned char* body, size_t bodySize,
                                            const unsigned char* tag) {
    AES_KEY schedule;
    if (c.AES_set_encrypt_key(key.data(), int(kKeySize * 8), &schedule) != 0) return std::nullopt;
    GCM128_CONTEXT* gcm = c.CRYPTO_gcm128_new(&schedule, reinterpret_cast<block128_f>(c.AES_encrypt));
    std::string plain(bodySize, '\0');
    bool ok = gcm != nullptr;
    if (ok) {
        c.CRYPTO_gcm128_setiv(gcm, nonce, kNonceSize);
        ok = c.CRYPTO_gcm128_aad(gcm, header, kHeaderSize) == 0 &&
             c.CRYPTO_gcm128_decrypt(gcm, body, reinterpret_cast<unsigned char*>(plain.data()), bodySize) == 0 &&
             c.CRYPTO_gcm128_finish(gcm, tag, kTagSize) == 0;
        c.CRYPTO_gcm128_release(gcm);
    }
    c.OPENSSL_cleanse(&schedule, sizeof schedule);
    if (!ok) {
        c.OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

// The plaintext, or nothing when the file fails its check.
std::optional<std::string> decrypt(const CryptoLibrary& c, const Key& key, const std::string& file) {
    const size_t bodySize = file.size() - kHeaderSize - kNonceSize - kTagSize;
    const auto* header = reinterpret_cast<const unsigned char*>(file.data());
    const unsigned char* nonce = header + kHeaderSize;
    const unsigned char* body = nonce + kNonceSize;
    unsigned char tag[kTagSize];
    std::memcpy(tag, body + bodySize, kTagSize);
    if (c.blockwise) return decryptBlockwise(c, key, header, nonce, body, bodySize, tag);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(c.EVP_CIPHER_CTX_free)> ctx(c.EVP_CIPHER_CTX_new(), c.EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    std::string plain(bodySize + 16, '\0');
    auto* plainBytes = reinterpret_cast<unsigned char*>(plain.data());
    int n = 0;
    if (c.EVP_DecryptInit_ex(ctx.get(), c.EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        c.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
        c.EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        c.EVP_DecryptUpdate(ctx.get(), nullptr, &n, header, int(kHeaderSize)) != 1 ||
        c.EVP_DecryptUpdate(ctx.get(), plainBytes, &n, body, int(bodySize)) != 1)
        return std::nullopt;
    int total = n;
    if (c.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag) != 1) return std::nullopt;
    if (c.EVP_DecryptFinal_ex(ctx.get(), plainBytes + total, &n) != 1) return std::nullopt;
    total += n;
    plain.resize(size_t(total));
    return plain;
}

// The items document, when `j` is one.
bool isDocument(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("items") || !j["items"].is_array()) return false;
    for (const auto& item : j["items"]) {
        if (!item.is_object() || !item.value("service", nlohmann::json()).is_string() ||
            !item.value("account", nlohmann::json()).is_string() || !item.value("data", nlohmann::json()).is_string())
            return false;
    }
    return true;
}

} // namespace

nlohmann::json emptyDocument() { return {{"version", 1}, {"items", nlohmann::json::array()}}; }

Contents read(const std::string& path, const std::string& keyPath) {
    Contents out;
    if (!Files::exists(path)) {
        out.doc = emptyDocument();
        return out;
    }
    // Tighten a file whose permissions were loosened behind our back.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) ::chmod(path.c_str(), 0600);
    auto bytes = Files::readFile(path, kMaxFile);
    if (!bytes) {
        out.state = State::IOError;
        return out;
    }
    if (bytes->size() < sizeof kMagic || std::memcmp(bytes->data(), kMagic, sizeof kMagic) != 0) {
        // Not encrypted: an earlier version's file, or not a keychain at all.
        auto j = nlohmann::json::parse(*bytes, nullptr, false);
        out.state = isDocument(j) ? State::Earlier : State::Corrupt;
        if (out.state == State::Earlier) out.doc = std::move(j);
        return out;
    }
    if (bytes->size() < kHeaderSize + kNonceSize + kTagSize) {
        out.state = State::Corrupt;
        return out;
    }
    const CryptoLibrary* c = CryptoLibrary::get();
    if (!c) {
        out.state = State::IOError;
        return out;
    }
    Key key;
    switch (readKey(keyPath, key)) {
    case KeyRead::Failed:
        out.state = State::IOError;
        return out;
    case KeyRead::Missing:
        out.state = State::OtherKey;
        return out;
    case KeyRead::Read:
        break;
    }
    // The header, key id included, is the seal's additional data: a file that opens with our key
    // was sealed with it. Only one that does not open needs the key id, to tell a file of another
    // key from a damaged one (the digest's first use costs libcrypto as much as the cipher's).
    auto plain = decrypt(*c, key, *bytes);
    if (!plain) {
        const auto id = keyId(*c, key);
        if (!id) {
            out.state = State::IOError;
            return out;
        }
        out.state = std::memcmp(bytes->data() + sizeof kMagic, id->data(), kKeyIdSize) != 0 ? State::OtherKey
                                                                                          : State::Corrupt;
        return out;
    }
    auto j = nlohmann::json::parse(*plain, nullptr, false);
    if (!isDocument(j)) {
        out.state = State::Corrupt;
        return out;
    }
    out.state = State::Items;
    out.doc = std::move(j);
    return out;
}

bool write(const std::string& path, const std::string& keyPath, const nlohmann::json& doc, const Files::Commit& commit) {
    const CryptoLibrary* c = CryptoLibrary::get();
    if (!c) return false;
    Key key;
    if (!keyForWriting(keyPath, key)) return false;
    std::string plain;
    try {
        plain = doc.dump();
    } catch (...) {
        return false;
    }
    auto sealed = encrypt(*c, key, plain);
    // The plaintext copy goes before the buffer does.
    std::fill(plain.begin(), plain.end(), '\0');
    if (!sealed) return false;
    const std::string dir = Files::parent(path);
    if (!dir.empty() && !Files::createDirectories(dir, 0700)) return false;
    return Files::writeAtomic(path, *sealed, 0600, Files::Sync::Durable, commit);
}

} // namespace rt::secretfile

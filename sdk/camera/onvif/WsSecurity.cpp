/*
 * Builds the WS-Security UsernameToken header that carries ONVIF credentials. The Base64 and SHA-1
 * helpers call through the function table that OnvifCrypto::get() returns, and both give "" when
 * that table is null. newNonce supplies 16 raw bytes. usernameToken formats the creation time
 * once, digests the nonce, that time and the password, and writes the nonce and time into the
 * header in the same form that was hashed.
 */
#include "WsSecurity.h"

#include "OnvifLibraries.h"
#include "SoapXml.h"

#include <cerrno>
#include <random>

#include <sys/random.h>

namespace onvif::wsse {

std::string base64(std::string_view bytes) {
    const OnvifCrypto* crypto = OnvifCrypto::get();
    if (!crypto) return "";
    // EVP_EncodeBlock writes 4 characters for each started 3-byte group plus a terminating NUL, so
    // 16 bytes need 4*6+1 = 25 bytes. The resize keeps only the 24 characters it reports.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = crypto->EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    // A negative count from the encoder leaves an empty string rather than a huge unsigned size.
    out.resize(size_t(n < 0 ? 0 : n));
    return out;
}

std::string passwordDigest(std::string_view nonce, std::string_view created, std::string_view password) {
    const OnvifCrypto* crypto = OnvifCrypto::get();
    if (!crypto) return "";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = crypto->EVP_MD_CTX_new();
    // The && chain stops at the first step that fails, but the context is still freed below in
    // every case. The order nonce, created, password is the order the digest is defined over.
    const bool ok = ctx && crypto->EVP_DigestInit_ex(ctx, crypto->EVP_sha1(), nullptr) == 1 &&
                    crypto->EVP_DigestUpdate(ctx, nonce.data(), nonce.size()) == 1 &&
                    crypto->EVP_DigestUpdate(ctx, created.data(), created.size()) == 1 &&
                    crypto->EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                    crypto->EVP_DigestFinal_ex(ctx, md, &len) == 1;
    crypto->EVP_MD_CTX_free(ctx);
    if (!ok) return "";
    const std::string out = base64(std::string_view(reinterpret_cast<const char*>(md), len));
    // Wipes the raw digest from the stack once its Base64 copy exists.
    crypto->OPENSSL_cleanse(md, sizeof md);
    return out;
}

// From the kernel's generator: OpenSSL's would keep a generator in every thread that asks (until the
// thread ends), and the facade's calls run on pooled threads that live as long as the program.
std::string newNonce() {
    std::string n(16, '\0');
    size_t have = 0;
    // getrandom may return fewer bytes than asked for, so the loop keeps filling from `have`. A
    // result of 0 or an EINTR interruption simply tries again.
    while (have < n.size()) {
        const ssize_t got = getrandom(n.data() + have, n.size() - have, 0);
        if (got > 0) {
            have += size_t(got);
        } else if (got < 0 && errno != EINTR) {
            // On any other error, only the bytes not yet filled come from std::random_device, and
            // the loop ends.
            std::random_device rd;
            for (size_t i = have; i < n.size(); ++i) n[i] = char(rd());
            break;
        }
    }
    return n;
}

std::string usernameToken(const std::string& user, const std::string& password,
                          std::chrono::system_clock::time_point created, const std::string& nonce) {
    // The same formatted string feeds the digest and the <wsu:Created> element, because the
    // receiver hashes the text it reads. Any difference in formatting would fail the check.
    const std::string when = xml::formatDateTimeMs(created);
    return "<wsse:Security s:mustUnderstand=\"1\" "
           "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
           "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
           "<wsse:UsernameToken><wsse:Username>" +
           xml::escape(user) +
           "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           passwordDigest(nonce, when, password) +
           "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
           base64(nonce) + "</wsse:Nonce><wsu:Created>" + when + "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

}  // namespace onvif::wsse

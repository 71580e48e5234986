// libcurl and libcrypto for the ONVIF client, opened at its first use instead of when the program
// starts: with the TLS, LDAP, Kerberos and SSH libraries libcurl pulls in, linking them would cost
// every start, and a program with no ONVIF camera never needs them.
#pragma once

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace onvif {

// Holds one pointer per libcurl function the client calls, filled by dlsym from the shared library
// rather than bound by the linker. Callers go through get() and must handle nullptr, since one
// missing symbol discards the whole table.
struct OnvifCurl {
// An X-macro: this one list declares the members below and, in the .cpp, drives the dlsym lookup
// of each by the same name, so a function added here is declared and looked up together. It stays
// defined past this header for that reason.
#define KRY_ONVIF_CURL_FUNCTIONS(X)                                                                          \
    X(curl_global_init)                                                                                      \
    X(curl_easy_init)                                                                                        \
    X(curl_easy_cleanup)                                                                                     \
    X(curl_easy_reset)                                                                                       \
    X(curl_easy_setopt)                                                                                      \
    X(curl_easy_perform)                                                                                     \
    X(curl_easy_getinfo)                                                                                     \
    X(curl_easy_strerror)                                                                                    \
    X(curl_slist_append)                                                                                     \
    X(curl_slist_free_all)                                                                                   \
    X(curl_multi_init)                                                                                       \
    X(curl_multi_cleanup)                                                                                    \
    X(curl_multi_add_handle)                                                                                 \
    X(curl_multi_remove_handle)                                                                              \
    X(curl_multi_perform)                                                                                    \
    X(curl_multi_poll)                                                                                       \
    X(curl_multi_wakeup)                                                                                     \
    X(curl_multi_info_read)
// Each member gets the exact pointer type of the declared function through decltype(&::name).
// decltype doesn't evaluate its operand, so the curl and OpenSSL headers supply only the types and
// no link-time reference to the libraries is made. Each member is nullptr until a lookup fills it.
#define KRY_ONVIF_MEMBER(name) decltype(&::name) name = nullptr;
    // Expands to one pointer member per listed function.
    KRY_ONVIF_CURL_FUNCTIONS(KRY_ONVIF_MEMBER)

    // Opened and initialised on the first call (thread-safe); nullptr when the library or one of
    // its functions is missing (then and on every later call).
    static const OnvifCurl* get();
};

// The libcrypto functions the client calls: Base64 encoding, SHA-1 and SHA-256 digests, wiping of
// memory, and reading, hashing and verifying X.509 certificates. It is loaded the same way as
// OnvifCurl, and as with it, get() gives nullptr if any one is missing.
struct OnvifCrypto {
#define KRY_ONVIF_CRYPTO_FUNCTIONS(X)                                                                        \
    X(EVP_EncodeBlock)                                                                                       \
    X(EVP_MD_CTX_new)                                                                                        \
    X(EVP_MD_CTX_free)                                                                                       \
    X(EVP_DigestInit_ex)                                                                                     \
    X(EVP_DigestUpdate)                                                                                      \
    X(EVP_DigestFinal_ex)                                                                                    \
    X(EVP_Digest)                                                                                            \
    X(EVP_sha1)                                                                                              \
    X(EVP_sha256)                                                                                            \
    X(OPENSSL_cleanse)                                                                                       \
    X(CRYPTO_free)                                                                                           \
    X(BIO_new_mem_buf)                                                                                       \
    X(BIO_free)                                                                                              \
    X(PEM_read_bio_X509)                                                                                     \
    X(X509_free)                                                                                             \
    X(X509_get_X509_PUBKEY)                                                                                  \
    X(i2d_X509_PUBKEY)                                                                                       \
    X(X509_digest)                                                                                           \
    X(X509_verify_cert)                                                                                      \
    X(X509_STORE_CTX_get0_cert)                                                                              \
    X(X509_STORE_CTX_set_error)
    // KRY_ONVIF_MEMBER is reused here, still defined from the curl table above.
    KRY_ONVIF_CRYPTO_FUNCTIONS(KRY_ONVIF_MEMBER)

    static const OnvifCrypto* get();
};

// The two libssl calls that check a certificate the user trusted during the handshake itself
// (libcurl has loaded libssl by then; this only finds it).
struct OnvifSsl {
// libssl is opened by the soname built from OpenSSL's major version, as libcrypto is. dlopen of a
// soname already in the process hands back that loaded copy rather than a second one.
#define KRY_ONVIF_SSL_FUNCTIONS(X)                                                                           \
    X(SSL_CTX_set_verify)                                                                                    \
    X(SSL_CTX_set_cert_verify_callback)
    // This is the last table, so KRY_ONVIF_MEMBER is undefined right after and doesn't leak into
    // files that include this header. The three function lists stay defined for the lookups in the
    // .cpp.
    KRY_ONVIF_SSL_FUNCTIONS(KRY_ONVIF_MEMBER)
#undef KRY_ONVIF_MEMBER

    static const OnvifSsl* get();
};

} // namespace onvif

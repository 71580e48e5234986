// libcurl, opened at the first HTTP request instead of when the program starts: with the TLS,
// LDAP, Kerberos, SSH and IDN libraries it pulls in, linking it cost a noticeable part of every
// start, and no request is made before the first screen. The first get() also runs libcurl's
// global initialisation.
#pragma once

#include <curl/curl.h>

namespace rt {

struct CurlLibrary {
#define KRY_CURL_FUNCTIONS(X)                                                                                         \
    X(curl_global_init)                                                                                               \
    X(curl_easy_init)                                                                                                 \
    X(curl_easy_cleanup)                                                                                              \
    X(curl_easy_setopt)                                                                                               \
    X(curl_easy_perform)                                                                                              \
    X(curl_easy_getinfo)                                                                                              \
    X(curl_easy_strerror)                                                                                             \
    X(curl_easy_escape)                                                                                               \
    X(curl_free)                                                                                                      \
    X(curl_slist_append)                                                                                              \
    X(curl_slist_free_all)                                                                                            \
    X(curl_url)                                                                                                       \
    X(curl_url_cleanup)                                                                                               \
    X(curl_url_get)                                                                                                   \
    X(curl_url_set)
#define KRY_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    KRY_CURL_FUNCTIONS(KRY_CURL_MEMBER)
#undef KRY_CURL_MEMBER

    // The library's functions, opened and initialised on the first call (thread-safe); nullptr
    // when the library or one of the functions is missing (on that call and every later one).
    static const CurlLibrary* get();
};

} // namespace rt

// The cloud account's session token, which never goes into the app-state record's file: whoever
// holds it acts as the user at the cloud service, as with the password. It is kept in the
// application's keychain (the desktop's keyring, or its encrypted file) as one item, service
// kService, account kAccount, its value a JSON object of reference -> token (base64). The record's
// `p2papitoken` column holds the reference ("keychain:" and 32 hex digits, as the device lists'
// passwords) of the token in use, or stays empty, so the file keeps its shape and gives no token
// away.
//
// A column that holds anything else is an earlier version's token in the clear: it still answers
// as the token, and keepInKeychain() moves it (at start-up).
//
// A new token is written to the keychain first, under a new reference, outside the record's lock
// (the keychain may take a while); the record's write then refers to it; settle() afterwards drops
// every token the record no longer refers to. So the record's lock is never held across a keychain
// call, and a token the record refers to is always in the keychain.
//
// Thread-safe. Every call but isReference() may block on the keychain: call them off the main
// thread.
#pragma once

#include <optional>
#include <string>

namespace stores {

class CloudToken {
public:
    static constexpr const char* kService = "krymobile.cloud";
    static constexpr const char* kAccount = "p2p_apitoken";

    static bool isReference(const std::string& column);

    // The token a column stands for: a reference's ("" when the keychain has none or does not
    // answer), or the column itself (an earlier version's, in the clear).
    static std::string resolve(const std::string& column);

    // The column for `token`: "" for no token, else a new reference whose token is in the keychain
    // when this answers. Nothing when the keychain refused it. The reference stays pending (settle()
    // keeps it) until the caller, having written the record or not, calls settle(reference).
    static std::optional<std::string> keep(const std::string& token);

    // `made` (a reference of keep(), or "") is no longer pending; every token that neither the
    // record's column now nor a pending keep() refers to goes from the keychain (the item goes when
    // none is left). Takes the record's lock for a moment; don't call it holding that lock. False
    // when the keychain could not be read or written.
    static bool settle(const std::string& made = {});

    // At start-up: a token in the clear in the record's column moves to the keychain and the column
    // then holds its reference; the record's file is written anew, so that no copy of a token (this
    // one, or one an earlier version wrote over) stays anywhere in it; tokens the record does not
    // refer to go. The token stays in its column when the keychain refuses it, so nothing is lost.
    // False when something could not be done (it is tried again at the next start).
    static bool keepInKeychain();
};

} // namespace stores

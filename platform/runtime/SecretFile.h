// The keychain's file where no keyring answers: one JSON document of items ({"version": 1,
// "items": [{"service", "account", "data" (base64)}]}), encrypted with AES-256-GCM (libcrypto,
// opened at the first use) under a 256-bit key that lives in a file of its own, in another folder
// (the user's config folder, not the data folder: a copy of the data folder alone gives nothing
// away). Both files have mode 0600 in folders of mode 0700; the key is made at the first write.
//
// The file: "KRYKC1\n\0", the key's id (the first 8 bytes of its SHA-256), a fresh 12-byte nonce,
// the ciphertext and GCM's 16-byte tag; the first 16 bytes are the tag's additional data. Every
// write makes a new nonce and replaces the file atomically.
//
// Reading also takes the keychain file of an earlier version (the same document, not encrypted),
// so that it can be moved.
#pragma once

#include "platform/runtime/Files.h"

#include <nlohmann/json.hpp>

#include <string>

namespace rt::secretfile {

enum class State {
    Items,    // read and verified (doc holds the items)
    Missing,  // no file: no items
    Earlier,  // an earlier version's file in the clear (doc holds its items)
    OtherKey, // encrypted with another key than the one at hand (or none is at hand): unreadable
    Corrupt,  // not a keychain file, or one that fails its check: left as it is
    IOError,  // the file or the key could not be read, or libcrypto could not be loaded
};

struct Contents {
    State state = State::Missing;
    nlohmann::json doc;
};

// An empty document.
nlohmann::json emptyDocument();
// Reads and checks the file at `path` with the key at `keyPath`.
Contents read(const std::string& path, const std::string& keyPath);
// Encrypts `doc` into `path` (atomically), making the key at `keyPath` first when there is none.
// False when the key or the file could not be written (the file is then as it was). `commit`: the
// file's commit step (Files::Commit).
bool write(const std::string& path, const std::string& keyPath, const nlohmann::json& doc,
           const Files::Commit& commit = {});

} // namespace rt::secretfile

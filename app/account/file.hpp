// The account file, account.json in the profile folder: the shop session
// (`token`) and the account the shop last described (`seen`). Every change
// is one read-change-write under one re-entrant lock; readers take no lock,
// since the safe writer replaces the file in one rename.
//
// The session is kept protected: AES-256-GCM under a key held in the
// desktop's keyring, written as base64. Without a keyring it is kept in its
// plain form, and the next write that finds a keyring protects it. The file
// is always readable by the user alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::account {

// account.json in the profile folder.
std::string token_path();

// The file's object as it is now, `token` in its plain form; the empty
// object for a file that is missing or unreadable. A token in the protected
// form that cannot be undone now is left out (no session for this read).
// Never throws, takes no lock.
json held();

// Under the file's lock: reads the file, sets the members of `members`
// (`token` given in plain form), makes the profile folder when missing and
// writes the whole object back, `token` protected when a key can be had.
// Throws the writer's error; the file then stays as it was.
void keep(const json& members);
// `keep`, with any failure swallowed: for memos a full disk may lose.
void remember(const json& members) noexcept;
// Under the file's lock, removes the file; a missing file, or one that
// cannot be removed, is passed over.
void forget() noexcept;

// What the shop client does with a session value the shop handed out: a
// new value is kept with `seen` null; the value already held is written
// again only when that write protects a plain one. Throws as `keep` does.
void keep_session(const std::string& value);

// Whether `value` could be a session: not empty, and no control character.
bool fit_session(std::string_view value);

namespace detail {

// The protected form of `plain` under `key` (32 bytes), and back; nullopt
// when `stored` is not in the protected form or does not undo under `key`.
std::string seal_token(std::string_view plain, std::string_view key);
std::optional<std::string> open_token(std::string_view stored, std::string_view key);
// Whether `stored` is written in the protected form.
bool looks_sealed(std::string_view stored);
// How long one question to the keyring may take (seconds); nullopt: the
// usual 2 seconds. Forgets the key kept in memory too.
void set_keyring_limit(std::optional<double> seconds);
// Forgets the key kept in memory, so the next use asks the keyring again.
void forget_key();

}  // namespace detail
}  // namespace tolmar::account

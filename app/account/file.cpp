/*
 * Keeps the session and the last-seen account as one JSON object on disk, sealing the session
 * under a random key that lives in the desktop's keyring. A write reads the stored object, changes
 * members, seals a token that is still plain and replaces the file; a read takes the same object
 * and opens the token. The file lock is taken before the key lock and not the other way round, and
 * that order has to stay. The key is cached in memory after the first successful question, so
 * later calls don't wait on the keyring.
 */
#include "app/account/file.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "app/core/base64.hpp"
#include "app/core/errors.hpp"
#include "app/platform/keyring.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::account {
namespace {

// Part of the stored format: with another value here, tokens already sealed would be taken for
// plain ones.
constexpr std::string_view MAGIC = "TQK1";  // the protected form's first four bytes
// Sizes in bytes. A sealed value is 4 + 12 + the token's length + 16 bytes before base64, so a
// 40-byte token makes 72 bytes, or 96 characters.
constexpr std::size_t NONCE = 12, TAG = 16, KEY = 32;
constexpr std::string_view KEY_NAME = "account-session-key";
// Authenticated but not stored. Sealing and opening must feed the same text, so changing it makes
// existing sealed tokens fail to open.
constexpr std::string_view LABEL = "qv_session";  // bound into every seal

// Re-entrant because keep_session calls keep while holding it. The mutex is left allocated on
// purpose, so code running during process exit can still lock it.
std::recursive_mutex& keep_lock() {
  static std::recursive_mutex& m = *new std::recursive_mutex();
  return m;
}

// ---- The key in the keyring ----------------------------------------------

struct KeyState {
  // Guards both members below, and is held while the keyring is asked: a second caller waits, then
  // finds the key in memory.
  std::mutex lock;
  std::optional<std::string> key;
  double limit = 2.0;
};

KeyState& keys() {
  static KeyState& s = *new KeyState();
  return s;
}

// The key the session is sealed under: the one in memory, else the
// keyring's; with `make`, a new one is made and kept in the keyring when it
// holds none. nullopt when there is no keyring to be had.
std::optional<std::string> session_key(bool make) {
  KeyState& s = keys();
  std::lock_guard hold(s.lock);
  // The cached key wins even if the keyring has changed since; only the two detail functions that
  // reset it force a new question.
  if (s.key) return s.key;
  const double limit = s.limit;
  const std::string name(KEY_NAME);
  // The keyring gives up by itself after the limit.
  const std::optional<std::string> found = platform::keyring().find(name, limit);
  if (found) {
    // A keyring entry that does not decode to exactly 32 bytes is treated as no key at all.
    if (auto bytes = base64::decode(*found); bytes && bytes->size() == KEY) {
      s.key = *bytes;
      return s.key;
    }
  }
  if (!make) return std::nullopt;
  std::string fresh(KEY, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(KEY)) != 1) {
    return std::nullopt;
  }
  const std::string text = base64::encode(fresh);
  // Kept in the keyring before it is cached. The other order could seal a token under a key that
  // is gone once the process ends.
  if (!platform::keyring().keep(name, text, limit)) return std::nullopt;
  s.key = fresh;
  return s.key;
}

// ---- The file --------------------------------------------------------------

// The file's object as stored; the empty object when it does not read.
json stored() {
  try {
    const std::string bytes = paths::read_bytes(token_path());
    // Valid JSON that is not an object, such as a list, counts as unreadable too, so callers can
    // look up members without checking the type.
    if (auto v = jsonio::parse(bytes); v && v->is_object()) return *v;
  } catch (...) {
  }
  return json::object();
}

// The token of a stored object in its plain form, or nullopt.
std::optional<std::string> plain_token(const json& object) {
  auto at = object.find("token");
  if (at == object.end() || !at->is_string()) return std::nullopt;
  const std::string& value = at->get_ref<const std::string&>();
  if (!detail::looks_sealed(value)) return value;
  // Reading does not make a key, since a new one could not open a token sealed under an old one.
  auto key = session_key(false);
  if (!key) return std::nullopt;
  return detail::open_token(value, *key);
}

// Takes its own copy because the token is swapped for its sealed form on the way out. Sealing
// comes before any change on disk, so a failure there leaves the old file untouched.
void write_file(json object) {
  // A plain token is protected by any write that finds a key.
  if (auto at = object.find("token"); at != object.end() && at->is_string()) {
    const std::string value = *at;
    // Members read from the file come in already sealed, and this check keeps them from being
    // sealed twice.
    if (!value.empty() && !detail::looks_sealed(value)) {
      if (auto key = session_key(true)) *at = detail::seal_token(value, *key);
    }
  }
  paths::make_folder(paths::profile_root());
  const std::string path = token_path();
  // The safe writer keeps an older file's mode: an older file readable by
  // others is made the user's alone before the new text goes in.
  if (struct stat st; ::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != 0600) {
    ::chmod(path.c_str(), 0600);
  }
  paths::write_aside(path, jsonio::dump(object, jsonio::FILE));
}

// Frees the context on every way out. The constructor may leave it null, which is why both users
// test it first. Copying one would free the context twice.
struct Cipher {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Cipher() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string token_path() { return paths::profile_root() + "/account.json"; }

bool fit_session(std::string_view value) {
  if (value.empty()) return false;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, compare as large values and pass
  // instead of looking like control characters.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

json held() {
  json object = stored();
  if (object.contains("token")) {
    if (auto plain = plain_token(object)) {
      object["token"] = *plain;
    } else {
      object.erase("token");
    }
  }
  return object;
}

void keep(const json& members) {
  std::lock_guard hold(keep_lock());
  json object = stored();
  // A null value is stored as null and does not remove the member. Members not named keep their
  // stored form, a sealed token included.
  for (const auto& [name, value] : members.items()) object[name] = value;
  write_file(std::move(object));
}

void remember(const json& members) noexcept {
  try {
    keep(members);
  } catch (...) {
  }
}

void forget() noexcept {
  try {
    std::lock_guard hold(keep_lock());
    ::unlink(token_path().c_str());
  } catch (...) {
  }
}

void keep_session(const std::string& value) {
  std::lock_guard hold(keep_lock());
  const json object = stored();
  const std::optional<std::string> now = plain_token(object);
  // A sealed token that cannot be opened now also counts as different, so the value handed out
  // replaces it.
  if (!now || *now != value) {
    keep(json{{"token", value}, {"seen", nullptr}});
    return;
  }
  // The same session again: written only when that protects a plain one.
  const std::string& as_stored = object["token"].get_ref<const std::string&>();
  // The token is known to be a text here, because plain_token returned a value. The key is asked
  // for before keep, so without a keyring the unchanged session causes no write.
  if (!detail::looks_sealed(as_stored) && session_key(true)) keep(json{{"token", value}});
}

namespace detail {

// The key must be 32 bytes, which is not checked here. GCM output is as long as its input, so one
// buffer of the plain text's size is enough.
std::string seal_token(std::string_view plain, std::string_view key) {
  // A fresh nonce for each seal: using one twice under the same key would break GCM's protection.
  std::string nonce(NONCE, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(NONCE)) != 1) {
    throw Error("CryptoError", "no random bytes for the session's seal");
  }
  Cipher c;
  std::string out(plain.size(), '\0');
  std::string tag(TAG, '\0');
  int n = 0, end = 0;
  // The order matters: the cipher is chosen first so the nonce length can be set before key and
  // nonce go in, the label is fed with no output buffer, and the tag exists only after the final
  // step.
  const bool ok =
      c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE), nullptr) == 1 &&
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &n, bytes_of(LABEL), static_cast<int>(LABEL.size())) == 1 &&
      EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &n, bytes_of(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &end) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG), tag.data()) == 1;
  if (!ok) throw Error("CryptoError", "the session could not be sealed");
  return base64::encode(std::string(MAGIC) + nonce + out + tag);
}

// Judges the shape alone, without a key: base64 of at least 32 bytes with the right start. It does
// not tell whether the value will open.
bool looks_sealed(std::string_view stored) {
  auto bytes = base64::decode(stored);
  return bytes && bytes->size() >= MAGIC.size() + NONCE + TAG && bytes->starts_with(MAGIC);
}

std::optional<std::string> open_token(std::string_view stored, std::string_view key) {
  auto bytes = base64::decode(stored);
  // The size test also keeps the subtraction for the body below from wrapping. Exactly 32 bytes is
  // allowed and means an empty body.
  if (!bytes || bytes->size() < MAGIC.size() + NONCE + TAG || !bytes->starts_with(MAGIC) ||
      key.size() != KEY) {
    return std::nullopt;
  }
  const std::string_view all(*bytes);
  const std::string_view nonce = all.substr(MAGIC.size(), NONCE);
  const std::string_view body = all.substr(MAGIC.size() + NONCE, all.size() - MAGIC.size() - NONCE - TAG);
  std::string tag(all.substr(all.size() - TAG));
  Cipher c;
  std::string out(body.size(), '\0');
  int n = 0, end = 0;
  // The final step compares the tag, so a wrong key or a changed byte shows only there. The
  // decrypted bytes must not be used before it succeeds.
  const bool ok =
      c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE), nullptr) == 1 &&
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &n, bytes_of(LABEL), static_cast<int>(LABEL.size())) == 1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &n, bytes_of(body),
                        static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &end) == 1;
  if (!ok) return std::nullopt;
  return out;
}

void set_keyring_limit(std::optional<double> seconds) {
  KeyState& s = keys();
  std::lock_guard hold(s.lock);
  s.limit = seconds.value_or(2.0);
  // The key is dropped too, so that the next use really asks the keyring under the new limit.
  s.key.reset();
}

void forget_key() {
  KeyState& s = keys();
  std::lock_guard hold(s.lock);
  s.key.reset();
}

}  // namespace detail
}  // namespace tolmar::account

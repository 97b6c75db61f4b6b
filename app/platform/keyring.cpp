/*
 * Keeps and finds secrets by name through libsecret, with one time limit over a whole call. find
 * and keep both check that a session bus is named, then set up an Own for the GLib objects and a
 * Deadline on its cancellable, which every blocking step shares. A failed step ends as nullopt or
 * false, its GError freed unread. Callers go through keyring(), which prefers an installed
 * replacement to the built-in one.
 */
#include "app/platform/keyring.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace tolmar::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.tolmar.Secret",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Cancels `c` once `limit` seconds have passed, unless ended first.
class Deadline {
 public:
  Deadline(GCancellable* c, double limit) : thread_([this, c, limit] {
      std::unique_lock hold(lock_);
      // The predicate is tested before sleeping and after each wake, so a spurious wake doesn't
      // cancel; only reaching the limit with done_ still false does.
      if (!wake_.wait_for(hold, std::chrono::duration<double>(limit), [this] { return done_; })) {
        g_cancellable_cancel(c);
      }
    }) {}
  // done_ changes under the lock, so the thread can't test it, miss the notification and sleep on
  // to the limit. After the join, `c` is no longer touched.
  ~Deadline() {
    {
      std::lock_guard hold(lock_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  // Declared last because members are built in this order and the thread uses the three above at
  // once.
  std::thread thread_;
};

// Callers declare this before the Deadline, so it is destroyed afterwards and the cancellable
// outlives the thread that may cancel it.
struct Own {
  GCancellable* cancel = g_cancellable_new();
  SecretService* service = nullptr;
  GHashTable* attributes = nullptr;
  ~Own() {
    if (attributes) g_hash_table_unref(attributes);
    if (service) g_object_unref(service);
    g_object_unref(cancel);
  }
};

GHashTable* attributes_for(const std::string& name) {
  // The table frees keys and values with g_free, so both must be heap copies, even the literal.
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(t, g_strdup("name"), g_strdup(name.c_str()));
  return t;
}

// The service, opened without a prompt; nullptr on any failure.
SecretService* open_service(GCancellable* cancel) {
  GError* error = nullptr;
  SecretService* s = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
      cancel, &error);
  if (error) g_error_free(error);
  return s;
}

class DesktopKeyring : public Keyring {};

Keyring& desktop() {
  static DesktopKeyring k;
  return k;
}

std::atomic<Keyring*> installed{nullptr};

}  // namespace

bool session_bus_named() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return false;
  return !std::string_view(bus).starts_with("disabled:");
}

std::optional<std::string> Keyring::find(const std::string& name, double limit) {
  if (!session_bus_named()) return std::nullopt;
  Own own;
  // One limit spans both steps: with 2 seconds, an opening that takes 1.5 leaves 0.5 for the
  // search.
  Deadline deadline(own.cancel, limit);
  own.service = open_service(own.cancel);
  if (!own.service) return std::nullopt;
  own.attributes = attributes_for(name);
  GError* error = nullptr;
  // Secrets are loaded only of items that are unlocked already: no prompt.
  GList* items = secret_service_search_sync(own.service, schema(), own.attributes,
                                            SECRET_SEARCH_LOAD_SECRETS, own.cancel, &error);
  if (error) g_error_free(error);
  std::optional<std::string> found;
  for (GList* at = items; at && !found; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) continue;
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Built from pointer and length, so zero bytes inside a secret survive; a set `found` also
      // ends the loop.
      if (bytes) found.emplace(bytes, length);
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

bool Keyring::keep(const std::string& name, const std::string& secret, double limit) {
  if (!session_bus_named()) return false;
  Own own;
  Deadline deadline(own.cancel, limit);
  own.service = open_service(own.cancel);
  if (!own.service) return false;
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      own.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, own.cancel, &error);
  if (error) g_error_free(error);
  // The create call below reuses this pointer, and GLib expects it to be null on entry.
  error = nullptr;
  if (!collection) return false;
  bool kept = false;
  if (!secret_collection_get_locked(collection)) {
    own.attributes = attributes_for(name);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                          "application/octet-stream");
    SecretItem* item = secret_item_create_sync(collection, schema(), own.attributes,
                                               ("Tolmar: " + name).c_str(), value,
                                               SECRET_ITEM_CREATE_REPLACE, own.cancel, &error);
    secret_value_unref(value);
    if (error) g_error_free(error);
    if (item) {
      kept = true;
      g_object_unref(item);
    }
  }
  g_object_unref(collection);
  return kept;
}

Keyring& keyring() {
  Keyring* k = installed.load();
  return k ? *k : desktop();
}

// Only the pointer is stored: the caller keeps ownership, and `k` must outlive its use.
void set_keyring(Keyring* k) { installed.store(k); }

}  // namespace tolmar::platform

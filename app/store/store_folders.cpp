// Instrument folders: named by a keyed digest of the symbol, found from the
// symbol and back, and the paths of the files inside them.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <filesystem>
#include <list>
#include <mutex>
#include <unordered_map>

#include "app/core/text.hpp"
#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "app/store/portable.hpp"
#include "app/store/store.hpp"

namespace tolmar::store {
namespace fs = std::filesystem;

namespace {

// The names most recently asked for, keyed by the text exactly as given;
// the least recently used is dropped first.
class NameCache {
 public:
  std::optional<std::string> get(const std::string& symbol) {
    std::lock_guard lock(lock_);
    const auto it = where_.find(symbol);
    if (it == where_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  // Appends the name kept for `symbol` to `out`; false when none is kept.
  bool append_to(const std::string& symbol, std::string& out) {
    std::lock_guard lock(lock_);
    const auto it = where_.find(symbol);
    if (it == where_.end()) return false;
    order_.splice(order_.begin(), order_, it->second);
    out.append(it->second->second);
    return true;
  }
  void clear() {
    std::lock_guard lock(lock_);
    order_.clear();
    where_.clear();
  }
  void put(const std::string& symbol, const std::string& name) {
    std::lock_guard lock(lock_);
    if (where_.count(symbol)) return;
    order_.emplace_front(symbol, name);
    where_.emplace(symbol, order_.begin());
    if (order_.size() > detail::FOLDER_NAME_CACHE) {
      where_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  std::mutex lock_;
  std::list<std::pair<std::string, std::string>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> where_;
};

NameCache& names() {
  static NameCache& cache = *new NameCache();
  return cache;
}

// From folder names back to catalogue symbols: built on first use and kept,
// since the catalogue does not change while the program runs.
struct BackMap {
  std::mutex lock;
  std::optional<std::unordered_map<std::string, std::string>> map;
};

BackMap& back_map() {
  static BackMap& b = *new BackMap();
  return b;
}

}  // namespace

namespace detail {

std::string blake2s_hex(std::string_view data, std::string_view key, std::size_t size) {
  static EVP_MAC* const MAC = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
  if (!MAC) throw Error("CryptoError", "this OpenSSL has no keyed BLAKE2s");
  struct Ctx {
    EVP_MAC_CTX* p;
    ~Ctx() { EVP_MAC_CTX_free(p); }
  } ctx{EVP_MAC_CTX_new(MAC)};
  std::size_t want = size;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &want),
                               OSSL_PARAM_construct_end()};
  unsigned char out[32];
  std::size_t got = 0;
  if (!ctx.p || size == 0 || size > sizeof out ||
      EVP_MAC_init(ctx.p, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) !=
          1 ||
      EVP_MAC_update(ctx.p, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1 ||
      EVP_MAC_final(ctx.p, out, &got, sizeof out) != 1 || got != size) {
    throw Error("CryptoError", "the keyed BLAKE2s digest failed");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < got; ++i) {
    hex.push_back(HEX[out[i] >> 4]);
    hex.push_back(HEX[out[i] & 15]);
  }
  return hex;
}

void forget_folder_names() {
  names().clear();
  BackMap& back = back_map();
  std::lock_guard lock(back.lock);
  back.map.reset();
}

}  // namespace detail

std::string folder_name(std::string_view symbol) {
  const std::string asked(symbol);
  if (std::optional<std::string> known = names().get(asked)) return *known;
  std::string key = portable::publisher_key();
  if (key.size() > 32) key.resize(32);
  const std::string name =
      detail::blake2s_hex(catalog::fold_symbol(symbol), key, detail::DIGEST_LENGTH / 2);
  names().put(asked, name);
  return name;
}

std::string symbol_for_folder(std::string_view name) {
  BackMap& back = back_map();
  std::lock_guard lock(back.lock);
  if (!back.map) {
    std::unordered_map<std::string, std::string> map;
    for (const catalog::Instrument& row : catalog::instruments()) {
      map[folder_name(row.symbol)] = row.symbol;  // should two ever share a name, the later wins
    }
    back.map = std::move(map);
  }
  const auto it = back.map->find(std::string(name));
  return it == back.map->end() ? std::string() : it->second;
}

namespace {

constexpr std::size_t PATH_ROOM = 240;

// The instrument's folder, and `file` in it when one is named (a plain name,
// never an absolute path), as join puts them together, in one string.
std::string in_folder(std::string_view symbol, std::string_view file = {},
                      std::string_view extension = {}) {
  // Room for a store folder of any usual length, taken at once.
  std::string out;
  out.reserve(PATH_ROOM + file.size() + extension.size());
  paths::append_data_dir(out);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  const std::string asked(symbol);
  if (!names().append_to(asked, out)) out.append(folder_name(symbol));
  if (!file.empty()) {
    out.push_back('/');
    out.append(file);
    out.append(extension);
  }
  return out;
}

}  // namespace

std::string sym_dir(std::string_view symbol) { return in_folder(symbol); }

std::string bar_path(std::string_view symbol, std::string_view tf) {
  if (!is_stored_timeframe(tf)) {
    throw ValueError("there is no stored timeframe called " + text::quote_literal(tf));
  }
  return in_folder(symbol, tf, ".bin");
}

std::string meta_path(std::string_view symbol) { return in_folder(symbol, META_NAME); }

std::string funding_path(std::string_view symbol) { return in_folder(symbol, FUNDING_NAME); }

int rename_old_folders() {
  const std::string store = paths::data_dir();
  std::vector<fs::path> listing;
  {
    std::error_code ec;
    fs::directory_iterator it(store, ec), end;
    if (ec) return 0;
    for (; it != end; it.increment(ec)) {
      if (ec) return 0;
      listing.push_back(it->path());
    }
  }
  int renamed = 0;
  for (const fs::path& entry : listing) {
    std::error_code ec;
    if (!fs::is_directory(entry, ec)) continue;  // follows a link to a folder
    const catalog::Instrument* row = catalog::find(catalog::fold_symbol(entry.filename().string()));
    if (!row) continue;
    const std::string target = paths::join(store, folder_name(row->symbol));
    if (fs::exists(fs::symlink_status(target, ec))) continue;  // nothing merged, nothing lost
    try {
      platform::files().rename(entry.string(), target);
      ++renamed;
    } catch (const OsError&) {
      // In use or refused: tried again at the next start.
    }
  }
  return renamed;
}

}  // namespace tolmar::store

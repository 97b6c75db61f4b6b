// The web-view runtime's quiet install: an errand run in the background a
// while after start, so that the next start can open the program's own
// window. It downloads the runtime's installer from the built-in history
// servers, proves it is exactly the file this build was paired with (its size
// and SHA-256, both build inputs), runs it for the current user and notes the
// outcome in runtime.json in the root folder. At most one attempt a day and
// eight in all; nothing is ever shown or logged, and every failure ends it
// quietly.
//
// A build without a paired installer (every build for this system, whose
// web-view runtime is the system's own web engine package) never wants the
// errand: the launcher's call only tidies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/net/net.hpp"

namespace tolmar::runtime {

inline constexpr std::string_view NAME = "MicrosoftEdgeWebView2RuntimeInstallerX64.exe";
inline constexpr std::string_view RELEASE_TAG = "runtime";
inline constexpr int QUIET_START = 60;        // seconds after start
inline constexpr double RETRY_AFTER = 86400;  // seconds between attempts
inline constexpr std::string_view RECORD = "runtime.json";
inline constexpr std::int64_t GIVE_UP_AFTER = 8;
inline constexpr std::int64_t ROOM_TO_SPARE = 1073741824;  // bytes left free beyond the download
inline constexpr double INSTALL_LIMIT = 900;               // seconds the installer may run
inline constexpr double DOWNLOAD_TIMEOUT = 180;
inline constexpr std::string_view NO_ROOM = "not enough free space for the runtime installer";
// How much of a failure's description the record keeps, in characters.
inline constexpr std::size_t WHY_KEPT = 800;

// The one installer file a build is paired with.
struct Installer {
  std::int64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};
// The build's pair; nullopt for a build that carries none.
std::optional<Installer> expected();

// Schedules the errand `delay` seconds from now on a thread of its own and
// returns at once; when the errand is not wanted it only tidies, on the
// caller's thread, and starts nothing. Answers whether it started the
// errand. A failure of `wanted` reaches the caller.
bool ensure_later(int delay = QUIET_START);
// The whole errand; true when this call installed the runtime.
bool ensure();
// Whether this machine would be better off with the runtime and can use it:
// the build is paired with an installer, the setting `runtime_fetch` is not
// the JSON value false, no runtime is registered, and the framework the host
// needs is present.
bool wanted();
// Whether an attempt may start now: not done, fewer than GIVE_UP_AFTER
// tries, and more than a day since the last (or a last one in the future).
bool due();
// Deletes the part file and the installer once the errand is over.
void tidy();
// The installer's addresses, one per built-in server, in their order.
std::vector<std::string> sources();
// The path of the verified installer, or "" when it cannot be had. `where`
// names the part file ("" for the default in the root folder).
std::string fetch(const std::string& where = "");
// Runs the installer with "/silent" "/install"; true when the runtime is
// registered afterwards (the installer is then deleted).
bool install(const std::string& installer);

// What the errand asks of the machine; tests put their own in place.
class Machine {
 public:
  virtual ~Machine() = default;
  // The window's probes.
  virtual std::string runtime_version();
  virtual bool has_dotnet();
  // net::download.
  virtual std::int64_t download(const std::string& url, const std::string& dest,
                                const net::DownloadOptions& options);
  // The free bytes of the volume holding `folder`; nullopt when that cannot be told.
  virtual std::optional<std::uint64_t> free_space(const std::string& folder);
};
// Puts `m` in place; nullptr puts the real machine back.
void set_machine(Machine* m);

namespace detail {

// The record; empty when missing, unreadable or not an object.
json record();
// Merges `fields` into the record under the record lock and writes it;
// a failure to write is ignored.
void remember(const json& fields);
std::string record_path();
std::string part_path();
// `install` with its time limit given.
bool install_within(const std::string& installer, double limit);
// The description of the failure `e` the record keeps: where it arose, its
// kind and its message, of which the last WHY_KEPT characters.
std::string described(const std::exception& e);
// The last `n` code points of `s`.
std::string last_characters(std::string_view s, std::size_t n);
// Puts `pair` in place of the build's (nullopt: none); `reset` puts the build's back.
void use_pair(std::optional<Installer> pair);
void reset_pair();

}  // namespace detail
}  // namespace tolmar::runtime

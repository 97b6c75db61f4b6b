// Self-update: signed update manifests, the choice of version, withdrawals,
// the update state record, the update check and this version's standing.
//
// A release is announced by a manifest: a JSON document signed with the
// publisher's Ed25519 key and published in an envelope {"signed": base64 of
// the document's bytes, "sig": 128 hexadecimal digits}. Every history server
// carries "update.json" (everybody) and "update-early.json" (the early
// channel) side by side. The signature is what makes a manifest trusted, never
// the server it came from; the installer comes from the server whose manifest
// was chosen.
//
// What the check learns is kept in the profile's own update.json, the update
// state record (a different file from the signed manifest of the same name):
// when the servers were asked, the last answer, when a manifest last arrived
// and the manifest kept for the standing (withdrawals and the check-in window).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/mirror/servers.hpp"

namespace tolmar::update {

inline constexpr std::string_view MANIFEST = "update.json";
inline constexpr std::string_view EARLY_MANIFEST = "update-early.json";

// ---- The signed manifest ---------------------------------------------------

inline constexpr std::string_view NO_KEY_SAID = "this build cannot check update signatures";
inline constexpr std::string_view NOT_A_MANIFEST_SAID = "that is not an update manifest";
inline constexpr std::string_view NOT_SIGNED_SAID = "that update was not signed by this publisher";
inline constexpr std::string_view SAYS_NOTHING_SAID = "that update manifest says nothing";
inline constexpr std::string_view ODD_SHAPE_SAID =
    "that update manifest is not shaped the way this copy reads it";

// The publisher's public key, 32 bytes; empty when the build carries none.
const std::string& verifying_key();

// The verified document of a fetched manifest body, every member kept, with
// an `installer` of null removed and a `notes` or `notes_fa` that is not text
// made "". Refuses (a Refusal with one of the sentences above, in the order
// of the checks) a build without a key, a body that is not an envelope, a
// signature that does not verify, a document without a version, and one this
// copy cannot read (that one also logged with the member's name). A signed
// document that is not JSON fails with the JSON reader's own error.
json open_manifest(std::string_view raw);

// What the publisher's release step adds to the files it names.
struct Release {
  std::string base_url, notes, notes_fa, installer;
  bool needs_installer = false;
  json withdrawn = nullptr;  // {blocked, blocked_below, checkin_days}, or null
};
// The document of one release, ready to be serialised and signed: the files
// (paths relative to `root`) in ascending order with their sizes and digests.
// Signs nothing; nothing in the program calls it. Fails with the file
// system's error when a listed file cannot be read.
json build_manifest(const std::string& root, const std::string& new_version,
                    std::vector<std::string> files, const Release& release = {});

// The SHA-256 of a file as 64 lower-case hexadecimal digits, read in blocks
// of 1 MiB. Throws OsError when the file cannot be read.
std::string digest(const std::string& path);

// ---- Withdrawals -----------------------------------------------------------

// Whether `manifest` withdraws version `mine` (this copy's when empty): `mine`
// is one of its `blocked` versions, or older than its `blocked_below`. Only
// entries shaped like versions count; nothing else blocks anything.
bool is_blocked(const json& manifest, std::string_view mine = {});

// ---- Servers, names and the choice ---------------------------------------

inline constexpr int LOOK_TIMEOUT = 6;  // seconds for the whole answer of one manifest
inline constexpr std::size_t MANIFEST_MOST = 262144;
inline constexpr std::string_view LATE_SAID = "the mirror did not finish answering in time";
inline constexpr std::string_view TOO_LARGE_SAID = "that is far too large to be an update manifest";

std::vector<std::string> manifests_for(bool early);
// Whether this copy takes versions early (a signed-in early account); false
// when the account part fails in any way.
bool on_early_channel() noexcept;
// The servers that may offer a version: every one but the code-hosting mirror,
// or all of them when none is left. Without `order`, paths::mirror_order().
std::vector<paths::MirrorEntry> update_order(
    std::optional<std::vector<paths::MirrorEntry>> order = std::nullopt);
// The servers read only after those: the code-hosting mirror entries, when
// there is any other server.
std::vector<paths::MirrorEntry> checkin_order(
    std::optional<std::vector<paths::MirrorEntry>> order = std::nullopt);
// Where the chosen manifest's installer is fetched from: the server that
// served the manifest, "/", the installer's name; "" when the manifest names
// no installer, or a name that is not a plain file name.
std::string where_to_get_it(const json& manifest, std::string_view base);

// ---- The check and the standing -------------------------------------------

inline constexpr long long STARTUP_MINUTES = 15;
inline constexpr long long CHECK_HOURS = 3;
inline constexpr long long DEFAULT_CHECKIN_DAYS = 0;
inline constexpr std::string_view NO_MIRROR_SAID = "no mirror is set";

// Is a newer version offered? Answers from the state record inside its
// throttle window, else asks the servers and remembers the outcome. Never
// throws: a server out of reach is a problem in the answer.
json check(bool force = false, bool at_startup = false) noexcept;

// The verdict of the last successful update check, from what that check left
// behind: "ok", "blocked" (this version was withdrawn) or "stale" (the
// check-in window passed). Never asks the network and never throws.
json standing() noexcept;

namespace detail {

json open_manifest(std::string_view raw, std::string_view key);
// The first member of the document this copy cannot read, or "".
std::string odd(const json& manifest);
// The text member `name` of `object`; "" when it is missing or no text.
std::string member_text(const json& object, const char* name);
// The installer's `as` when it is a plain file name (not empty, "." or "..",
// no "/", "\\" or control character); "" for any other, as for none.
std::string installer_name(const json& manifest);
// `address` without its trailing "/" characters.
std::string without_trailing_slashes(std::string address);
// Whether a JSON value counts as true: not null, false, zero or empty.
bool truthy(const json& v);
// Three runs of decimal digits joined by single dots, blanks around allowed.
bool version_text(std::string_view s);

struct Blocks {
  std::vector<std::string> exact;
  std::string below;
};
Blocks blocks(const json& manifest);

// Whether an entry is the code-hosting mirror: its host (with the port when
// one is written) is that of the compiled-in "world" row, or under it.
bool is_code_hosting(const paths::MirrorEntry& entry);

// One bounded request for one manifest: the body, at most MANIFEST_MOST bytes.
std::string ask(const std::string& url);

using Choice = std::pair<json, std::string>;  // a manifest and the name it was read from
bool better(const json& manifest, std::string_view name, const std::optional<Choice>& best);
// A whole number read leniently: true 1, a number cut toward zero, a text of
// decimal digits with an optional sign; nullopt for anything else.
std::optional<long long> whole(const json& value);
long long released(const json& manifest);
bool keeps(const json& held, const json& fresh);

// The state record.
std::string state_path();
json state();
void remember(const json& fields) noexcept;
json remember_manifest(json fields, const json& held, const json& manifest,
                       const std::string& base);
json known_offer(const json& held, bool early);

// The wording of a failed request.
bool unreachable(const std::exception_ptr& e) noexcept;
bool missing(const std::exception_ptr& e) noexcept;
std::string said(const std::exception_ptr& e, std::string_view base,
                 std::string_view name) noexcept;

// Puts `source` in place of the account's early question (nullptr: the
// account's own).
void use_early(std::function<bool()> source);

}  // namespace detail
}  // namespace tolmar::update

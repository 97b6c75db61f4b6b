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

#include <cstdint>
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

// ---- The installer -------------------------------------------------------

inline constexpr std::string_view NOT_REACHED_SAID =
    "The update server could not be reached just now. Try again in a few minutes.";
inline constexpr std::string_view NO_INSTALLER_SAID =
    "This release has no installer to fetch just now. Try again later.";
inline constexpr std::string_view NOTHING_NEWER_SAID =
    "nothing newer than this copy is offered just now";
inline constexpr std::string_view WRONG_SIZE_SAID =
    "The file that arrived is not the size of the published release, so it was not started.";
inline constexpr std::string_view WRONG_DIGEST_SAID =
    "The file that arrived is not the one that was published, so it was not started.";
inline constexpr std::string_view DOWNLOADS_FOLDER = "update";
inline constexpr std::string_view PART_SUFFIX = ".part";

// The manifest the installer download follows and the address (no trailing
// "/") of the server it came from: the check's choice on the same channel,
// except that the check-in servers are asked whenever the update servers
// offered nothing newer. Refuses with NOT_REACHED_SAID when no server gave a
// usable manifest (logged with the most telling reason), and with
// NOTHING_NEWER_SAID when none is newer than this copy.
std::pair<json, std::string> fetch_manifest();

// The manifest's installer file name, "" when it publishes none (or a name
// that is no plain file name).
std::string installer_name(const json& manifest);

// What the signed manifest says the installer is: its file name, its
// SHA-256 in lower case and its size in bytes (0: not checked).
struct InstallerSpec {
  std::string name, sha256;
  long long bytes = 0;
};
InstallerSpec installer_spec(const json& manifest);

// Brings the manifest's installer into the download folder, resuming a kept
// part, and answers the path of a file whose size and digest match the
// signed manifest. `on_progress` gets the bytes in the part file and the
// announced total after each block. Refuses with one sentence for the
// person; a failed download or folder carries the failure as its cause.
std::string fetch_installer(const json& manifest, const std::string& base,
                            const std::function<void(std::int64_t, std::int64_t)>& on_progress =
                                nullptr);

// Whether the file at `path` still is the published installer: its size
// (unless `spec.bytes` is 0) and its digest. False when it cannot be read.
bool still_the_published(const std::string& path, const InstallerSpec& spec) noexcept;

// The current download folder: "update" in the history store's folder, or
// in the profile folder when the store's drive is not there. Not created.
std::string downloads_dir();

// Deletes every file in both download folders but the one at `keep`. A
// folder that cannot be listed and a file that cannot be deleted are passed
// over.
void clear_downloads(const std::string& keep = "");

// ---- The hand-over ---------------------------------------------------------

// Lets go of the single-instance name and starts the installer at `path`
// detached, in its own folder, with setup_arguments(). False when `path` is
// no file or the system would not start it (the name is then asked back).
bool start_installer(const std::string& path);

// The arguments after the installer's path: none for a copy that is not
// built or runs from a folder named after the product's earlier names in
// the per-user programs folder; else "/DIR=" and the folder this copy runs
// from.
std::vector<std::string> setup_arguments();

// The launcher's two operations on the single-instance name, handed down
// at start (the launcher is above this module). Without them both answer
// false. Neither throws.
void use_name_hooks(std::function<bool()> release, std::function<bool()> reclaim);
bool release_the_name() noexcept;
bool claim_the_name_again() noexcept;

// Returns at once; `after` seconds later the process ends with status 0,
// without a clean shutdown (the event log is closed first).
void stand_down(double after = 0.5);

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

// The text of the failure `e` holds; "" for none.
std::string text_of(const std::exception_ptr& e);

// `text` with every mention of the server at `base` replaced: the file's
// address by `name`, the base, its host and port and its host by "the
// mirror"; the client's "giving up on <address>: " taken off the front.
std::string cleaned(const std::string& text, std::string_view base, std::string_view name);

// Whether a failure or any failure behind it is an HTTP answer 416.
bool range_refused(const std::exception_ptr& e) noexcept;
// Deletes a file; any failure is ignored.
void drop(const std::string& path) noexcept;

// The arguments for the installer of a copy that is `frozen`, runs the
// executable at `exe` and sees LOCALAPPDATA as `local_app_data`.
std::vector<std::string> setup_arguments(bool frozen, const std::string& exe,
                                         const std::optional<std::string>& local_app_data);

// What ends the process after a hand-over (nullptr: the real exit).
void use_exit(std::function<void()> exit);

// Puts `source` in place of the account's early question (nullptr: the
// account's own).
void use_early(std::function<bool()> source);

}  // namespace detail
}  // namespace tolmar::update

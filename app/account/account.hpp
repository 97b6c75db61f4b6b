// The shop account: who is signed in here, the ways in and out, recovery
// keys and their printable sheet, and the authenticator. Every request goes
// through the shop client (shop.hpp); the session lives in the account file
// (file.hpp) and never leaves the back end.
//
// Operations take the JSON values the account route passes on. A value used
// "as text" is a text as it is, missing or null as empty, anything else as
// its JSON text; a value sent "unchanged" keeps its type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/account/shop.hpp"
#include "app/core/jsonio.hpp"

namespace tolmar::account {

// ---- Sentences -------------------------------------------------------------

inline constexpr std::string_view ELSEWHERE =
    "Your account was signed in somewhere else, so it was signed out here. Sign in again to use it "
    "on this computer.";
inline constexpr std::string_view NOT_RECOGNISED = "The account server did not recognise this session.";
inline constexpr std::string_view HALF_GONE = "That sign-in took too long. Sign in again.";
inline constexpr std::string_view OFFLINE_SIGN_OUT = "Signing out needs a connection.";
inline constexpr std::string_view KEY_NOT_SAVED =
    "The key could not be saved in your Documents folder. Write it down by hand instead.";
inline constexpr std::string_view KEY_NAME_TOO_LONG =
    "The key could not be saved: your user name is too long to name its file with. Write the key "
    "down by hand instead.";
inline constexpr std::string_view NOT_READABLE = "That was not readable.";

// ---- Status ----------------------------------------------------------------

// Who is signed in here: {signed_in, unchecked, home, account, elsewhere,
// problem, now}, each present only where it applies. Never throws.
json status() noexcept;
// Whether the account signed in here takes versions early: a session held
// and the last-seen account's `early` set. Never asks the keyring or the shop.
bool is_early() noexcept;
// Keeps the `account` of a way in's answer as the last-seen account, when it
// is an object. Throws the account file's write error.
void signed_in_as(const json& answer);
// The end of every way in: the fresh status, handed back unchanged.
json arrive(json fresh_status);
// A username as the ticket store keys it: as text, trimmed, lower case.
std::string fold_name(const json& username);
// A value as text: a text as it is, missing or null as empty, else its JSON text.
std::string as_text(const json& value);

// ---- Ways in and out -------------------------------------------------------

json sign_in(const json& username, const json& password, const json& code = nullptr);
json sign_in_code(const json& code, const json& username = nullptr);
json sign_up(const json& username, const json& password);
json back_with_key(const json& username, const json& key, const json& password);
json back_with_code(const json& username, const json& code, const json& password);
json change_password(const json& old_password, const json& new_password);
json sign_out();
json sign_out_everywhere();

// The half-way ticket store: one map of the process, folded username to the
// shop's ticket; the empty name holds a Google sign-in's ticket.
void hold_ticket(const std::string& folded, const std::string& ticket);
std::optional<std::string> ticket_of(const std::string& folded);
void drop_ticket(const std::string& folded);
void clear_tickets();

// ---- Recovery keys ---------------------------------------------------------

json ways_back();
json make_key(const json& label, const json& password = "");
json drop_key(const json& id, const json& password = "");
// Writes the recovery sheet into the user's Documents folder:
// {saved: true, where: the file}. Refuses with KEY_NOT_SAVED, or with
// KEY_NAME_TOO_LONG when the user name makes a file name the disk refuses.
json save_key(const json& username, const json& key, const json& qr, const json& words);
// The sheet as HTML text.
std::string key_sheet(const json& name, const json& key, const json& qr, const json& words);

// ---- Authenticator ---------------------------------------------------------

json start_authenticator();
json confirm_authenticator(const json& secret, const json& code, const json& password = "");
json drop_authenticator(const json& password);

// ---- Signing in with Google ----------------------------------------------
//
// The person signs in in their own browser: the shop pairs this running copy
// with one browser sign-in, the browser comes back to this copy's return page
// with a proof, and the next claim carries it. The pairings live in memory
// only; nothing of them is written, logged or sent to the page.

inline constexpr std::string_view NOT_STARTED_HERE = "That sign-in was not started here.";
inline constexpr std::string_view GOOGLE_NOT_THIS =
    "That is not the Google account this account signs in with. Sign in with Google again, with "
    "that one.";
inline constexpr std::string_view NO_GOOGLE_OFFER = "The server did not offer a sign-in with Google.";
inline constexpr std::string_view NOT_OPENED = "The server did not open the account.";
// The most pairings kept for the browser's return.
inline constexpr std::size_t PAIRINGS_KEPT = 4;
// A pairing's life when the shop names none, in minutes.
inline constexpr int PAIRING_MINUTES = 10;
// How long the shop's word on whether Google sign-in is offered is kept (s).
inline constexpr double READY_FOR = 300;

// Whether the shop offers sign-in with Google; any refusal answers false.
bool google_ready();
// Starts a pairing and opens the system browser on the shop's address:
// {started: true, opened, url, minutes}.
json google_start(bool join = false, int port = 0, const json& password = "", bool again = false);
// Claims the current pairing's outcome from the shop.
json google_poll();
// Names the new account of a pairing the shop asked a name for.
json google_name(const json& username);
// The browser's hand-back: whether a live pairing this copy started took the proof.
bool google_came_back(std::string_view ref, std::string_view proof);
// Forgets the current pairing and every one kept: {waiting: false}.
json google_cancel();
// Takes Google off the account signed in here; the fresh status.
json google_drop(const json& password);

// ---- Support ---------------------------------------------------------------

// The support chat's Telegram username built in (the build setting
// TOLMAR_SUPPORT_TELEGRAM).
extern const std::string_view SUPPORT_TELEGRAM;
// How long the shop's answer is served (s), and one made after a failed ask.
inline constexpr double SUPPORT_FOR = 3600;
inline constexpr double SUPPORT_RETRY = 300;

// Where support is: {telegram, url, qr, reached}, asked of the shop at most
// once an hour, by one asker at a time. Never throws.
json support() noexcept;
// The username to open now: the shop's last answer, else the built-in one.
// Asks nothing and never waits on the shop.
std::string support_name_now() noexcept;

namespace detail {
// Forgets every pairing and the cached word on Google sign-in (between tests).
void forget_google();
// Forgets the support memo (between tests).
void forget_support();
// A value as an account id: a whole number, or a text of one; 0 otherwise.
long long id_of(const json& value);
// Whether `value` counts as true: true, a number not 0, a text, list or
// object that is not empty.
bool truthy(const json& value);
// The recovery sheet's folder.
std::string documents();
// The file-name part of a sheet for `name` (already trimmed).
std::string file_part(std::string_view name);
// `value` as text with & < > and the double quote escaped.
std::string escape(const json& value);
}  // namespace detail

}  // namespace tolmar::account

/*
 * Turns the exception that ended a transfer into one sentence for the user. A sentence carried by
 * the outermost error is tried first; after that the error and its causes are laid out as a list
 * and searched for one kind of trouble after another, with a general sentence as the last resort.
 */
#include "app/net/stops.hpp"

#include <set>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/net/net.hpp"
#include "app/profile/disk.hpp"

namespace tolmar::stops {
namespace {

constexpr int NO_SPACE = 28;

// `e`, then the error it was raised from, and so on: each error once.
std::vector<std::exception_ptr> chain_of(const std::exception_ptr& e) {
  std::vector<std::exception_ptr> out;
  std::set<const void*> seen;
  for (std::exception_ptr at = e; at;) {
    std::exception_ptr next;
    try {
      std::rethrow_exception(at);
    } catch (const std::exception& x) {
      // An address met before means the causes loop, so the walk ends there.
      if (!seen.insert(&x).second) break;
      out.push_back(at);
      // Only an `Error` names a cause; any other exception is the last link.
      if (auto* own = dynamic_cast<const Error*>(&x)) next = own->cause();
    } catch (...) {
      out.push_back(at);
    }
    at = next;
  }
  return out;
}

// Tests the type by rethrowing and catching by reference, so classes derived from `Kind` match as
// well. The pointer is usable only while the caller keeps the exception alive.
template <typename Kind>
const Kind* as(const std::exception_ptr& e) {
  if (!e) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const Kind& k) {
    return &k;  // the object lives as long as an exception_ptr holds it
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

std::string why_it_stopped(const std::exception_ptr& e) noexcept {
  try {
    // 1. A sentence written for the user.
    const Error* carried = as<Refusal>(e);
    if (!carried) carried = as<Denied>(e);
    // Disk trouble, blank text and text with an address in it fall through to the searches below.
    if (carried && !paths::is_disk_trouble(*carried)) {
      const std::string said = text::trim(carried->what());
      if (!said.empty() && said.find("://") == std::string::npos) return said;
    }
    const std::vector<std::exception_ptr> chain = chain_of(e);
    // Each search covers the whole chain before the next begins, so the order of kinds outranks
    // depth: a TooSlow caused by a Blocked gives BLOCKED_SAID.
    for (const std::exception_ptr& link : chain) {
      if (as<net::Blocked>(link)) return std::string(BLOCKED_SAID);
    }
    for (const std::exception_ptr& link : chain) {
      const OsError* os = as<OsError>(link);
      if (os && (os->err() == NO_SPACE || os->winerror() == WIN_DISK_FULL ||
                 os->winerror() == WIN_HANDLE_DISK_FULL)) {
        return std::string(DISK_FULL_SAID);
      }
    }
    for (const std::exception_ptr& link : chain) {
      if (as<net::TooSlow>(link)) return std::string(SLOW_SAID);
    }
    for (const std::exception_ptr& link : chain) {
      if (as<net::NoAnswer>(link)) return std::string(NO_ANSWER_SAID);
    }
    if (as<net::Offline>(e) || net::is_offline(e)) return std::string(OFFLINE_SAID);
    for (const std::exception_ptr& link : chain) {
      if (const std::optional<std::string> said = paths::disk_said(link)) return *said;
    }
  } catch (...) {
  }
  // Also reached when something above threw, since the catch swallows it.
  return std::string(STOPPED_SAID);
}

}  // namespace tolmar::stops

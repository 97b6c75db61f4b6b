// What the tests of the archive readers share: the readers pointed at a
// scripted server for the life of a test, archives made to order, and the
// failure a call ends with.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "app/core/dates.hpp"
#include "app/core/zip.hpp"
#include "app/sources/archive_settings.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {

// A profile, a network client that asks nothing but the tests' servers, and
// a clock standing at `now` (its pauses between tries pass at once).
struct ReaderWorld {
  explicit ReaderWorld(double now) : clock(now) {}
  TempProfile profile;
  NetSandbox sandbox;
  FakeClock clock;
};

// The reader settings for the life of the object; put back afterwards.
class ScopedArchives {
 public:
  explicit ScopedArchives(archive::Overrides o) : before_(archive::overrides()) {
    archive::set_overrides(std::move(o));
  }
  ~ScopedArchives() { archive::set_overrides(before_); }

 private:
  archive::Overrides before_;
};

// 00:00 UTC of a date, as the clock's time.
inline double at_midnight(int year, int month, int day) {
  return static_cast<double>(dates::to_unix({year, month, day}));
}

// A ZIP of one member.
inline std::string zip_one(const std::string& name, const std::string& text) {
  zip::Writer w;
  w.add(name, text);
  return w.finish();
}

// What `body` ended with: the failure's kind and text; "" when it returned.
struct Failure {
  std::string kind, text;
};
template <typename Body>
Failure failure_of(Body&& body) {
  try {
    body();
  } catch (const Error& e) {
    return {e.kind(), e.what()};
  } catch (const std::exception& e) {
    return {"Fault", e.what()};
  }
  return {"", ""};
}

}  // namespace tolmar::test

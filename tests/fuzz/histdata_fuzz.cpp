// Feeds outside bytes to HistData's page and csv readers: the download form
// scanner, and the csv rows with either clock. Each either refuses the bytes
// with a wrong answer or hands on what the readers promise: the six fields
// in order with a token, and bars in time order without an exact duplicate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/net/net.hpp"
#include "app/sources/histdata.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolmar;
  if (size == 0) return 0;
  // The first byte picks the reader, the clock and the step; the rest is the text.
  const std::uint8_t pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    if ((pick & 1) == 0) {
      const auto form = histdata::detail::read_form(text);
      if (form) {
        check(form->size() == 6);
        for (std::size_t i = 0; i < 6; ++i) check((*form)[i].first == histdata::FORM_FIELDS[i]);
        check(!(*form)[0].second.empty());
        const std::string body = histdata::detail::form_body(*form);
        check(body.find(' ') == std::string::npos && body.find('\n') == std::string::npos);
      }
      return 0;
    }
    constexpr double POINTS[] = {0.00001, 0.001, 0.01, 1.0};
    const archive::Clock clock = (pick & 2) ? archive::Clock::eu : archive::Clock::est;
    const auto bars = histdata::detail::read_csv(text, POINTS[(pick >> 2) & 3], clock, "fuzz");
    for (std::size_t i = 0; i < bars.size(); ++i) {
      check(bars[i].t > 0 && bars[i].sp == 0 && bars[i].v == 0);
      if (i > 0) check(bars[i - 1].t <= bars[i].t && !(bars[i - 1] == bars[i]));
    }
  } catch (const net::WrongAnswer&) {
  }
  return 0;
}

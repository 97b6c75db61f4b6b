// Feeds outside bytes to everything the bundle reader does before it merges:
// the archive, the central directory, the description, the member names and
// each wanted instrument's members. Either it refuses them with one of its
// kinds, or what it hands on keeps the reader's limits: names inside the
// store, whole bar records, records that fold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/mirror/portable.hpp"
#include "app/store/store.hpp"

namespace {

namespace portable = tolmar::portable;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::string_view STORE = "/home/trader/.local/share/Quorvant/cache";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const tolmar::zip::Reader bundle(tolmar::zip::Reader::Borrowed{bytes});
    const portable::detail::Survey plan = portable::detail::survey(bundle, STORE, "", false);
    check(plan.description.is_object());
    check(plan.wanted.size() <= portable::MOST_INSTRUMENTS);
    for (const tolmar::zip::Entry& e : bundle.entries()) {
      check(e.name == portable::MANIFEST || portable::detail::inside(STORE, e.name));
      check(e.method == 0 || e.method == 8);
      check(!e.encrypted);
    }
    for (const std::string& symbol : plan.wanted) {
      check(!symbol.empty() && symbol.size() <= portable::MOST_SYMBOL);
      try {
        const portable::detail::Parcel parcel = portable::detail::unpack(bundle, symbol);
        if (parcel.minutes) {
          check(parcel.minutes->size() % sizeof(tolmar::store::BAR) == 0);
          check(parcel.minutes->size() <= portable::MOST_MINUTES);
        }
        if (parcel.record) {
          const tolmar::json folded =
              portable::detail::folded_record(tolmar::json::object(), *parcel.record);
          check(folded["done"].is_array() && folded["empty"].is_array() &&
                folded["at"].is_object());
        }
      } catch (const portable::BadBundle&) {
      }
    }
  } catch (const tolmar::zip::Damaged&) {
  } catch (const portable::BadBundle&) {
  } catch (const tolmar::Refusal& e) {
    const std::string_view said = e.what();
    check(said == portable::NOT_OURS_SAID || said.starts_with(portable::ESCAPES_SAID));
  }
  return 0;
}

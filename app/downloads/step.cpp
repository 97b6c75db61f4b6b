/*
 * Looks for a non-zero step in the cheapest place first and stops at the first one found. Both the
 * restored and the measured step go through remember_step and are then read back, so the caller
 * gets the catalogue's own record.
 */
#include "app/downloads/step.hpp"

#include "app/core/errors.hpp"
#include "app/downloads/routes.hpp"
#include "app/log/log.hpp"
#include "app/store/store.hpp"

namespace tolmar::fetch {

catalog::Instrument settle_step(std::string_view symbol, Progress* prog) {
  catalog::Instrument inst = catalog::get(symbol);
  if (inst.point != 0) return inst;
  // Another run or process may have settled it since this one read the steps.
  catalog::load_steps();
  inst = catalog::get(symbol);
  if (inst.point != 0) return inst;

  const json meta = store::read_meta(inst.symbol);
  const double held =
      meta.contains("point") && meta["point"].is_number() ? meta["point"].get<double>() : 0;
  // A step in the metadata counts only when minute bars exist, since those bars are counts of it
  // and another step would change their prices.
  if (held > 0 && store::bar_count(inst.symbol, "M1") != 0) {
    log::warn("fetch", "price step restored from the bars on disk",
              {{"symbol", inst.symbol}, {"point", held}});
    catalog::remember_step(inst.symbol, held);
    return catalog::get(symbol);
  }

  if (prog) {
    // The lock covers the message alone and is released before the slow measuring.
    std::lock_guard hold(prog->lock);
    prog->message = std::string(MEASURING_SAID);
  }
  const std::string month = inst.last_month.empty() ? inst.first_month : inst.last_month;
  if (month.empty()) throw Refusal(std::string(symbol) + " has no published months to measure");
  const double measured =
      readers().detect_point(inst.code, month, inst.market.empty() ? "spot" : inst.market);
  catalog::remember_step(inst.symbol, measured);
  return catalog::get(symbol);
}

}  // namespace tolmar::fetch

/*
 * Builds the fixed JSON answer of sizes and challenge presets: shared supplies the common rules,
 * preset adds a plan's own fields and phases, and presets hands out the one finished object.
 */
#include "app/challenges/prop.hpp"

namespace tolmar::prop {
namespace {

// The fields both presets share, in their order.
json shared() {
  json sgb = json::object();
  sgb["checked"] = std::string(CHECKED);
  sgb["leverage"] = 100;
  sgb["dayOffsetMin"] = DAY_OFFSET_MIN;
  sgb["daySummer"] = std::string(DAY_SUMMER);
  sgb["dailyLoss"] = {{"percent", 0.05}, {"of", "dayStartBalance"}};
  sgb["maxLoss"] = {{"percent", 0.12}, {"of", "initialBalance"}, {"trailing", false}};
  sgb["newsMinutes"] = 2;
  sgb["weekend"] = true;
  sgb["consistency"] = 0;
  sgb["floating"] = nullptr;
  return sgb;
}

struct Phase {
  double target;
  int days, min_days;
};

json preset(const char* id, const char* firm, std::initializer_list<Phase> phases) {
  json one = shared();
  one["id"] = id;
  one["firm"] = firm;
  one["plan"] = "";
  json list = json::array();
  // The phase {0.08, 30, 5} becomes target 0.08, days 30 and minDays 5; the preset labelled as
  // having no deadline carries 0 days.
  for (const Phase& p : phases) list.push_back({{"target", p.target}, {"days", p.days}, {"minDays", p.min_days}});
  one["phases"] = std::move(list);
  return one;
}

json build() {
  json answer = json::object();
  answer["checked"] = std::string(CHECKED);
  answer["sizes"] = SIZES;
  answer["presets"] = json::array({
      preset("sgb-a", "Two phases, with a deadline", {{0.08, 30, 5}, {0.05, 60, 5}}),
      preset("sgb-b", "Two phases, no deadline", {{0.1, 0, 3}, {0.05, 0, 3}}),
  });
  return answer;
}

}  // namespace

const json& presets() {
  // Built on the first call, once even when threads race for it. Callers share this object for the
  // program's life, so one that wants changes must copy it.
  static const json PRESETS = build();
  return PRESETS;
}

}  // namespace tolmar::prop

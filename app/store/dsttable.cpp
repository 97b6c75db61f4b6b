/*
 * Finds a rule's rows by a case-sensitive linear scan of DST.
 */
#include "app/store/dsttable.hpp"

namespace tolmar::dsttable {

std::span<const Row> rows_of(std::string_view name) {
  for (const Rule& rule : DST) {
    if (rule.name == name) return rule.rows;
  }
  return {};
}

}  // namespace tolmar::dsttable

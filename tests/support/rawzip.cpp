/*
 * Builds a zip archive in memory byte by byte, so that its headers can say things that are not
 * true of the data. One pass over the members writes each local header with its bytes and gathers
 * the matching central entries aside. The central directory and the end record follow once the
 * local part is complete.
 */
#include "tests/support/rawzip.hpp"

#include <zlib.h>

#include "app/core/zip.hpp"

namespace tolmar::test {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
// Low half first, as zip wants it: 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::string raw_zip(const std::vector<RawMember>& members) {
  std::string out, central;
  for (const RawMember& m : members) {
    const std::string stored = m.method == 8 ? zip::deflate_raw(m.data) : m.data;
    const auto crc = m.crc.value_or(static_cast<std::uint32_t>(crc32(
        0L, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()))));
    const auto size = m.size.value_or(static_cast<std::uint32_t>(m.data.size()));
    const auto packed = m.packed.value_or(static_cast<std::uint32_t>(stored.size()));
    // Taken before the local header is written. A first member named "a" with 5 stored bytes takes
    // 30 + 1 + 5 = 36 bytes, so the second starts at 36, whatever sizes its header claims.
    const auto offset = static_cast<std::uint32_t>(out.size());
    std::string fields;  // what both headers say, from the flags to the name's length
    put16(fields, m.flags);
    put16(fields, m.method);
    put16(fields, 0);       // time
    put16(fields, 0x0021);  // date
    put32(fields, crc);
    put32(fields, packed);
    put32(fields, size);
    put16(fields, static_cast<std::uint32_t>(m.name.size()));
    put16(fields, 0);  // extra field

    put32(out, 0x04034b50);
    put16(out, 20);
    out += fields;
    out += m.name;
    out += stored;

    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    central += fields;
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0600u << 16);
    put32(central, offset);
    central += m.name;
  }
  // The end record needs the place where the directory starts, which is known only now that the
  // last member is written.
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, directory_at);
  put16(out, 0);
  return out;
}

}  // namespace tolmar::test

// Archives as other readers see them: Python's zipfile (testzip and each
// member's fields) and `unzip -t`. Every archive the tests write with the
// program's own writer is put through them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolmar::test {

// One member as Python's zipfile reads it from the central directory.
struct MemberSeen {
  std::string name;
  std::vector<int> date_time;  // year, month, day, hour, minute, second
  unsigned mode = 0;           // external attributes >> 16
  int compress_type = -1, create_system = -1, create_version = -1, extract_version = -1;
  int flag_bits = -1;
  std::uint64_t size = 0, packed = 0;
  bool no_extra = false;  // the central entry carries no extra field
  std::string data;       // the member's bytes as zipfile reads them
};

struct ArchiveSeen {
  bool python_ok = false;  // opened, testzip found nothing, no comment
  bool unzip_ok = false;   // `unzip -t` found no errors
  std::string said;        // what either printed, for failure messages
  std::vector<MemberSeen> members;
};

// Runs a shell command; its exit status (-1 when it did not exit) and what
// it printed on either stream.
std::pair<int, std::string> run_command(const std::string& command);

ArchiveSeen look_at_archive(const std::string& path);

// Success when both readers read the archive whole.
::testing::AssertionResult readable_archive(const std::string& path);

}  // namespace tolmar::test

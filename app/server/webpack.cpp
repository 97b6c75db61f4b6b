/*
 * Turns a page folder into C++ source text that carries it as one string literal, and separately
 * lists the font files its style sheet names but the folder lacks. Packing runs as a chain:
 * files_of fixes the order of names, archive_of zips the files, blob_of deflates and encodes the
 * archive, and source_of wraps that text in code. Each step returns its whole result in memory and
 * keeps no state, so the caller joins the last steps and writes the output.
 */
#include "app/server/webpack.hpp"

#include <algorithm>
#include <filesystem>

#include "app/core/base64.hpp"
#include "app/core/errors.hpp"
#include "app/core/zip.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::webpack {
namespace fs = std::filesystem;
namespace {

// How many characters of the pack stand on one line of the generated source.
constexpr std::size_t LINE = 96;

}  // namespace

std::vector<std::string> missing_faces(const std::string& folder) {
  const fs::path sheet = fs::path(folder) / "app.css";
  std::error_code ec;
  if (!fs::exists(sheet, ec)) return {};
  std::string css = paths::read_bytes(sheet.string(), "cannot read the page's style sheet");
  // Comments out first, so that a rule written in one is not read.
  for (std::size_t at = css.find("/*"); at != std::string::npos; at = css.find("/*", at)) {
    const std::size_t end = css.find("*/", at + 2);
    // An unclosed comment takes the rest of the sheet with it. The search resumes at the same
    // place, since the text after the comment has moved there.
    css.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
  std::vector<std::string> missing;
  for (std::size_t rule = css.find("@font-face"); rule != std::string::npos;
       rule = css.find("@font-face", rule + 1)) {
    const std::size_t open = css.find('{', rule);
    if (open == std::string::npos) break;
    const std::size_t close = std::min(css.find('}', open), css.size());
    for (std::size_t u = css.find("url(", open); u < close; u = css.find("url(", u + 4)) {
      std::size_t from = u + 4;
      const std::size_t to = std::min(css.find(')', from), close);
      while (from < to && (css[from] == ' ' || css[from] == '"' || css[from] == '\'')) ++from;
      std::size_t last = to;
      while (last > from && (css[last - 1] == ' ' || css[last - 1] == '"' || css[last - 1] == '\'')) {
        --last;
      }
      std::string name = css.substr(from, last - from);
      // Drops a query or fragment, which is no part of the file's name: "fonts/a.woff2?#iefix" is
      // looked up as "fonts/a.woff2".
      name = name.substr(0, name.find_first_of("?#"));
      // Only files of the page: no data: or other addresses.
      if (name.empty() || name.find(':') != std::string::npos || name.starts_with("/")) continue;
      if (std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
      if (!fs::is_regular_file(fs::path(folder) / name, ec)) missing.push_back(name);
    }
  }
  return missing;
}

std::vector<std::string> files_of(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) throw OsError(ec.value(), "cannot list the page folder", folder);
  for (; it != end; it.increment(ec)) {
    if (ec) throw OsError(ec.value(), "cannot list the page folder", folder);
    if (!it->is_regular_file(ec)) continue;
    // Forward slashes on every system, because web::static_file looks entries up by the exact
    // request path.
    names.push_back(it->path().lexically_relative(folder).generic_string());
  }
  // A failed increment turns the iterator into the end, so the loop just stops; without this check
  // a partial list would pass as complete.
  if (ec) throw OsError(ec.value(), "cannot list the page folder", folder);
  // The top folder's files first, then the rest; each part by name.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const bool a_deep = a.find('/') != std::string::npos;
    const bool b_deep = b.find('/') != std::string::npos;
    // With "index.html" and "fonts/a.woff2", the first wins although "f" sorts before "i".
    if (a_deep != b_deep) return b_deep;
    return a < b;
  });
  return names;
}

std::string archive_of(const std::string& folder) {
  zip::Writer writer;
  for (const std::string& name : files_of(folder))
    writer.add(name, paths::read_bytes((fs::path(folder) / name).string(),
                                       "cannot read a page file to pack"));
  return writer.finish();
}

// web::unpack undoes these two steps in reverse, so both sides must change together.
std::string blob_of(std::string_view archive) {
  return base64::encode(zip::deflate_stream(archive));
}

std::string source_of(std::string_view blob) {
  std::string out =
      "// The interface, packed at build time. Generated; not source.\n"
      "#include <string_view>\n\n"
      "#include \"app/server/web.hpp\"\n\n"
      "namespace {\n\n"
      "constexpr char BLOB[] =\n";
  // An array initializer needs at least one literal to compile.
  if (blob.empty()) out += "    \"\"\n";
  // A blob of 200 characters gives lines of 96, 96 and 8, which the compiler joins into one
  // literal.
  for (std::size_t at = 0; at < blob.size(); at += LINE) {
    out += "    \"";
    out += blob.substr(at, LINE);  // base64 needs no escapes
    out += "\"\n";
  }
  // Initializing KEPT is what calls keep_blob at start-up; the "- 1" leaves out the literal's
  // closing NUL.
  out +=
      "    ;\n\n"
      "[[maybe_unused]] const bool KEPT = tolmar::web::keep_blob(std::string_view(BLOB, sizeof "
      "BLOB - 1));\n\n"
      "}  // namespace\n";
  return out;
}

}  // namespace tolmar::webpack

// Packing the page folder at build time (tools/webpack).
//
// The pack is one text: standard base64 of a zlib stream of a ZIP archive
// holding every file of the folder, named by its path relative to the folder
// with "/", with no folder entries and no comment, every member deflated,
// the files of the top folder first and each part in name order. Members
// carry the fixed time 1980-01-01 00:00:00, so the same folder always packs
// to the same bytes. The files are packed as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolmar::webpack {

// The files of `folder` as the pack names them, in pack order. Throws
// OsError when the folder cannot be listed.
std::vector<std::string> files_of(const std::string& folder);
// The typeface files the page's style sheet (app.css of `folder`) names in
// its @font-face rules that `folder` lacks, each once, in the order the sheet
// names them; empty when the sheet is not there. The packer refuses to pack
// a page without them. Throws OsError when the sheet cannot be read.
std::vector<std::string> missing_faces(const std::string& folder);
// The ZIP archive of `folder`.
std::string archive_of(const std::string& folder);
// The pack's text of an archive.
std::string blob_of(std::string_view archive);
// The generated C++ source that hands `blob` to web::keep_blob while the
// program starts.
std::string source_of(std::string_view blob);

}  // namespace tolmar::webpack

// What an earlier translation into the same folder generated, read from its
// cvn_meta.json, so that a new run can remove what it no longer writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cli {

// The generated files of an earlier project that vary between modules; the
// other generated files are written by every run.
struct EarlierProject {
  // The chunk package folders ("chunk_000", ...), each holding moon.pkg and
  // funcs.mbt.
  std::vector<std::string> chunks;
  // Whether it wrote data.bin (the metadata places active data in it).
  bool data_bin = false;
};

// The earlier project that `meta_json`, the text of a cvn_meta.json,
// describes; none when the text is not such a file: not JSON, another
// schema, or chunk package names of any other shape.
std::optional<EarlierProject> read_earlier_project(std::string_view meta_json);

// The files of chunk package folder `chunk`, relative to the project.
std::vector<std::string> chunk_files(const std::string& chunk);

}  // namespace corvane::cli

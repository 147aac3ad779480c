// Where the command line's lines go: standard output in the program, a
// buffer in tests. Each call is one line, without its line feed.
#pragma once

#include <functional>
#include <string_view>

namespace corvane::cli {

using LineSink = std::function<void(std::string_view line)>;

}  // namespace corvane::cli

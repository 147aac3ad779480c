// Writes the fixed runtime sources exactly as the translator embeds them,
// so that the MoonBit checks compile the translator's own texts.
//   corvane_write_rt_files <project dir>  ->  <dir>/rt/memory.mbt, <dir>/rt/ops.mbt
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "runtime/runtime_files.h"

namespace {

bool write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane_write_rt_files <project dir>\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/rt/";
  bool ok = write_file(dir + "memory.mbt", corvane::embedded::rt_memory_mbt);
  ok = write_file(dir + "ops.mbt", corvane::embedded::rt_ops_mbt) && ok;
  return ok ? 0 : 1;
}

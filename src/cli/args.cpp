/*
 * Turns the argument list into either an exit status or the configuration of a run, in two steps.
 * scan_args walks the arguments once and gathers what they say in a ScanState; decide then checks
 * that state as a whole and either prints the usage or fills a RunConfig from it. A faulty
 * argument prints its line through the sink and sets option_error but does not stop the scan, so
 * that one call can report several faults. Defaults are filled in only once the scan is over,
 * because an option may stand anywhere on the line.
 */
#include "cli/args.h"

#include <array>

#include "driver/rules.h"
#include "support/text.h"

namespace corvane::cli {

// For "a,,b" the pieces are [0,1), the empty [2,2), which is skipped, and [3,4).
void push_csv(std::vector<std::string>& list, std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) list.emplace_back(text.substr(start, comma - start));
    // Behind the last piece comma equals text.size(), so start becomes size + 1 and ends the loop;
    // a text ending in "," takes one more round with an empty piece.
    start = comma + 1;
  }
}

// The sum is kept unsigned because signed overflow would be undefined; 4294967297 wraps to 1. A
// sign, a space or a suffix gives the fallback: "-5" and "12k" are not numbers here.
int32_t parse_int_or(std::string_view text, int32_t fallback) {
  // Without this check an empty text would skip the loop and yield 0.
  if (text.empty()) return fallback;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10u + static_cast<uint32_t>(c - '0');
  }
  return static_cast<int32_t>(value);
}

// Clearing first makes each spec replace the one before it. "none" and "all" are compared with the
// whole spec, and "none" succeeds with an empty list. After an unknown rule the list still holds
// the rules read before it, so a false result must keep the caller from using it.
bool set_ssa_simplify_checked(std::string_view spec, std::vector<std::string>& rules,
                              const LineSink& out) {
  rules.clear();
  if (spec == "none") return true;
  if (spec == "all") {
    for (std::string_view name : driver::kSimplifyRuleNames) rules.emplace_back(name);
    return true;
  }
  std::vector<std::string> pieces;
  push_csv(pieces, spec);
  // Reached for an empty spec and for one of commas alone, since push_csv drops empty pieces.
  if (pieces.empty()) {
    out("error: --ssa-simplify requires none, all, or a comma-separated list of r01..r05, "
        "constprop, cse, dce, range, load-fwd, store-elim, licm, addr, bce, expr");
    return false;
  }
  // Marks rules by their index, so that a rule given twice enters once, at its first place:
  // "dce,cse,dce" gives dce, cse. The order of the spec is kept, not the canonical one.
  std::array<bool, driver::kSimplifyRuleNames.size()> seen{};
  for (const std::string& piece : pieces) {
    int index = driver::simplify_rule_index(piece);
    if (index < 0) {
      support::StrBuilder msg;
      msg << "error: unknown --ssa-simplify rule '" << piece
          << "' (expected r01..r05, constprop, cse, dce, range, load-fwd, store-elim, licm, "
             "addr, bce, expr, all, or none)";
      out(msg.str());
      return false;
    }
    if (seen[static_cast<size_t>(index)]) continue;
    seen[static_cast<size_t>(index)] = true;
    rules.push_back(piece);
  }
  return true;
}

// Goes by the rule names and not by the counts: a rule without an entry shows 0, an entry that is
// no rule name is left out, and of two entries with one key the later counts.
std::string ssa_simplify_summary(const plan::CountList& counts) {
  support::StrBuilder out;
  for (size_t i = 0; i < driver::kSimplifyRuleNames.size(); ++i) {
    std::string_view name = driver::kSimplifyRuleNames[i];
    int32_t count = 0;
    for (const auto& [key, n] : counts) {
      if (key == name) count = n;
    }
    if (i > 0) out << ',';
    out << name << '=' << count;
  }
  return out.take();
}

void print_usage(const LineSink& out) {
  out("Usage: corvane <input.wasm> <out_dir> [mod_name] [chunk_size] [options]");
  out("Options:");
  out("  --mod-name <name>         Generated MoonBit module name");
  out("  --chunk-size <n>          Functions per chunk package (default: 250)");
  out("  --override <name[,name]>  Allow overriding Wasm func by name/export (supports * "
      "wildcards)");
  out("  --drop-overridden         Drop generated bodies of overridden funcs");
  out("  --fast-memory             Elide bounds checks & mem_addr for trusted workloads");
  out("  --inline-data             Inline all data segments (no data.bin)");
  out("  --data-threshold <bytes>  External data.bin threshold (default: 65536)");
  out("  --no-dce                  Disable dead code elimination");
  out("  --ssa-simplify <spec>     SSA passes: all (default), none, or r01,r02,... / "
      "constprop,cse,dce,range,load-fwd,store-elim,licm,addr,bce,expr");
  out("  --dump-ssa <path>         Write the deterministic Structured SSA IR dump");
}

// part_empty holds at the start and after each "/", until a character of the part is seen. That
// one flag rejects a leading slash, a double one ("a//b" fails at the second) and a trailing one
// ("a/" fails at the return).
bool is_valid_mod_name(std::string_view name) {
  if (name.empty()) return false;
  bool part_empty = true;
  for (char c : name) {
    if (c == '/') {
      if (part_empty) return false;
      part_empty = true;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
    part_empty = false;
  }
  return !part_empty;
}

// The index i is shared with take_value, which moves it onto the value so that the loop does not
// read that value as an argument of its own. A repeated option overwrites its earlier value,
// except --override, whose names add up.
ScanState scan_args(const std::vector<std::string>& args, const LineSink& out) {
  ScanState st;
  size_t i = 0;
  // The value of an option that takes one: the next argument, whatever it
  // looks like. Missing at the end of the line, it is an option error.
  auto take_value = [&](std::string_view option) -> std::optional<std::string> {
    if (i + 1 < args.size()) {
      ++i;
      return args[i];
    }
    support::StrBuilder msg;
    msg << "error: " << option << " requires a value";
    out(msg.str());
    st.option_error = true;
    return std::nullopt;
  };
  auto apply_simplify = [&](std::string_view spec) {
    // Tells an explicit "none", which leaves the list empty, from no option at all; without the
    // flag the default below would turn every rule on again.
    st.simplify_given = true;
    if (!set_ssa_simplify_checked(spec, st.simplify, out)) st.option_error = true;
  };
  static constexpr std::string_view kSimplifyEq = "--ssa-simplify=";
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      st.help = true;
    } else if (arg == "--override") {
      if (auto v = take_value(arg)) push_csv(st.overrides, *v);
    } else if (arg == "--drop-overridden") {
      st.drop_overridden = true;
    } else if (arg == "--fast-memory") {
      st.fast_memory = true;
    } else if (arg == "--inline-data") {
      // Writes the same field as --data-threshold, with the largest int32_t, so of the two options
      // the later one wins.
      st.data_threshold = 2147483647;
    } else if (arg == "--data-threshold") {
      if (auto v = take_value(arg)) st.data_threshold = parse_int_or(*v, 65536);
    } else if (arg == "--no-dce") {
      st.dce = false;
    } else if (arg == "--mod-name") {
      if (auto v = take_value(arg)) st.mod_name = *v;
    } else if (arg == "--chunk-size") {
      // A value that is not a number becomes 250 without an error line, and still counts as given,
      // so decide does not look at the fourth positional.
      if (auto v = take_value(arg)) st.chunk_size = parse_int_or(*v, 250);
    } else if (arg == "--ssa-simplify") {
      if (auto v = take_value(arg)) apply_simplify(*v);
    } else if (arg.compare(0, kSimplifyEq.size(), kSimplifyEq) == 0) {
      // With nothing after the "=" the spec is empty, which set_ssa_simplify_checked reports as an
      // error.
      apply_simplify(std::string_view(arg).substr(kSimplifyEq.size()));
    } else if (arg == "--dump-ssa") {
      if (auto v = take_value(arg)) st.dump_path = *v;
    } else if (arg.compare(0, 2, "--") == 0) {
      // Has to come after every known option. A bare "--" ends up here too; it does not mark the
      // end of the options.
      out("error: unknown option " + arg);
      st.option_error = true;
    } else {
      // Takes whatever does not begin with "--", so an argument such as "-x" is a positional as
      // well.
      st.positionals.push_back(arg);
    }
  }
  if (!st.simplify_given) {
    for (std::string_view name : driver::kSimplifyRuleNames) st.simplify.emplace_back(name);
  }
  return st;
}

// Takes the state by value, so that its lists can be moved into the configuration. mod_name points
// into that state, whose positionals must therefore stay unchanged until the name is copied.
Decision decide(ScanState st, const LineSink& out) {
  Decision d;
  // The module name goes verbatim into moon.mod and the package files, so
  // only a plain module path is accepted; a bad one is an option error.
  const std::string* mod_name = nullptr;
  // The option wins over the third positional, which is then not checked at all.
  if (st.mod_name) {
    mod_name = &*st.mod_name;
  } else if (st.positionals.size() >= 3) {
    mod_name = &st.positionals[2];
  }
  if (mod_name && !is_valid_mod_name(*mod_name)) {
    out("error: invalid module name '" + *mod_name +
        "' (expected parts of ASCII letters, digits, '_', '-' or '.' separated by '/')");
    st.option_error = true;
  }
  // An empty folder would put the project's files at the root of the file
  // system.
  if (st.positionals.size() >= 2 && st.positionals[1].empty()) {
    out("error: empty output directory");
    st.option_error = true;
  }
  // Comes before the help test: --help together with a faulty option exits with 1, not 0.
  if (st.option_error) {
    print_usage(out);
    d.exit_status = 1;
    return d;
  }
  // Too few positionals are treated like a request for help, with status 0.
  if (st.help || st.positionals.size() < 2) {
    print_usage(out);
    d.exit_status = 0;
    return d;
  }
  // From here on exit_status stays unset, which is how the caller sees that there is a run to do.
  RunConfig& c = d.config;
  c.input_path = st.positionals[0];
  c.out_dir = st.positionals[1];
  c.dump_path = st.dump_path;
  c.options.mod_name = mod_name ? *mod_name : std::string("corvane/gen");
  if (st.chunk_size) {
    c.options.chunk_size = *st.chunk_size;
  } else if (st.positionals.size() >= 4) {
    // The position is fixed: the chunk size is the fourth positional even when --mod-name makes
    // the third one unused.
    c.options.chunk_size = parse_int_or(st.positionals[3], 250);
  } else {
    c.options.chunk_size = 250;
  }
  c.options.data_threshold = st.data_threshold;
  c.options.dce = st.dce;
  c.options.overrides = std::move(st.overrides);
  c.options.drop_overridden = st.drop_overridden;
  c.options.fast_memory = st.fast_memory;
  c.ssa_options.simplify = std::move(st.simplify);
  return d;
}

}  // namespace corvane::cli

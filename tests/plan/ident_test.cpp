/*
 * Checks how arbitrary names become identifiers and how clashes between them are numbered.
 * sanitize_ident looks at one string alone: it replaces characters that can't stay with
 * underscores and puts w_ before a result that can't stand as it is. unique_ident claims a name in
 * an IdentNamespace, which keeps earlier claims, so what it returns depends on the order of calls.
 */
#include "plan/ident.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace corvane::plan {
namespace {

// Replacement comes before the prefix check: U+00E9 first becomes "_", which then gets the prefix
// of a lone underscore and ends as "w__". A leading digit or capital also brings the prefix.
// Reserved words match only as a whole, so "let" changes but "letter" doesn't.
TEST(SanitizeIdent, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "item"},
      {"item", "item"},
      {"_", "w__"},
      {"__", "__"},
      {"_start", "_start"},
      {"3d", "w_3d"},
      {"Math.max", "w_Math_max"},
      {"let", "w_let"},
      {"main", "w_main"},
      {"letter", "letter"},
      {"Let", "w_Let"},
      {"mainly", "mainly"},
      {"env.memcpy", "env_memcpy"},
      {"env-memcpy", "env_memcpy"},
      {"a b", "a_b"},
      {"w_let", "w_let"},
      {"caf\xC3\xA9", "caf_"},              // one underscore per character
      {"x\xF0\x9F\x98\x80y", "x_y"},        // outside the BMP: still one
      {"x\xED\xA0\x80y", "x_y"},            // an unpaired surrogate
      {"x\xED\xA0\xBD\xED\xB8\x80y", "x_y"},   // a pair in two three-byte forms
      {"x\xED\xB8\x80\xED\xA0\xBDy", "x__y"},  // low then high: two characters
      {"\xC3\xA9", "w__"},                  // one replaced letter becomes "_"
      {"a\xFF" "b", "a_b"},                 // a stray byte
      {"fnalias", "w_fnalias"},
      {"typealias", "w_typealias"},
      {"traitalias", "w_traitalias"},
      {"extenum", "w_extenum"},
      {"enumview", "w_enumview"},
      {"throw", "w_throw"},
      {"letrec", "w_letrec"},
      {"lexmatch", "w_lexmatch"},
      {"nobreak", "w_nobreak"},
      {"proof_assert", "w_proof_assert"},
      {"proof_let", "w_proof_let"},
      {"declare", "w_declare"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_ident(c.in), c.out) << c.in;
}

TEST(SanitizeIdent, EveryListedWordIsReserved) {
  const char* words[] = {
      "fn",      "let",      "mut",       "if",     "else",     "while",   "for",
      "loop",    "match",    "return",    "break",  "continue", "type",    "struct",
      "enum",    "trait",    "impl",      "pub",    "priv",     "in",      "as",
      "is",      "try",      "catch",     "raise",  "test",     "init",    "main",
      "and",     "or",       "not",       "const",  "extern",   "import",  "export",
      "guard",   "derive",   "suberror",  "noraise", "async",   "with",    "where",
      "using",   "readonly", "local",     "ref",    "self",     "super",   "true",
      "false",   "module",   "package",   "interface", "open",  "defer"};
  // Pins the length of the list, so a word dropped from it by mistake fails the test.
  EXPECT_EQ(std::size(words), 55u);
  for (const char* w : words) EXPECT_EQ(sanitize_ident(w), std::string("w_") + w) << w;
}

TEST(UniqueIdent, NumbersRepeats) {
  IdentNamespace ns;
  EXPECT_EQ(unique_ident(ns, "env_f_x"), "env_f_x");
  EXPECT_EQ(unique_ident(ns, "env_f_x"), "env_f_x_1");
  EXPECT_EQ(unique_ident(ns, "env_f_x"), "env_f_x_2");
  EXPECT_EQ(unique_ident(ns, "other"), "other");
}

TEST(UniqueIdent, ClaimedInAdvance) {
  IdentNamespace ns;
  // Only the claims matter here, so the returned names are dropped. A later "new" then has to take
  // a suffix.
  for (const char* fixed : {"new", "snapshot", "restore"}) unique_ident(ns, fixed);
  EXPECT_EQ(unique_ident(ns, sanitize_ident("new")), "new_1");
}

TEST(UniqueIdent, NeverRepeatsANameWhateverTheBases) {
  // a_b, a_b, a_b_1: the second claim's a_b_1 must not come back for the
  // third base; and a later a_b must skip the names already handed out.
  IdentNamespace ns;
  // Just the first two names are pinned. The other four may take any suffix as long as all six
  // differ.
  std::vector<std::string> got;
  for (const char* base : {"a_b", "a_b", "a_b_1", "a_b", "a_b_1", "a_b_2"}) {
    got.push_back(unique_ident(ns, base));
  }
  EXPECT_EQ(got[0], "a_b");
  EXPECT_EQ(got[1], "a_b_1");
  std::unordered_set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
}

}  // namespace
}  // namespace corvane::plan

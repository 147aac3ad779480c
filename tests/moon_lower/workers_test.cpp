// The lowering of a large function, whose validation runs on workers, and
// its printing in parts on threads, forced on for every function of the
// fixtures: the same printed text as on one thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lower_fixture.h"
#include "moon_ast/print.h"

namespace corvane::moon_backend {
namespace {

TEST(MoonLowerWorkers, SameTextAsOneThread) {
  size_t compared = 0;
  for (const char* fixture : {"lower", "misc", "plans", "run", "simd"}) {
    SCOPED_TRACE(fixture);
    std::string error;
    auto m = testing::load_module(std::filesystem::path(CORVANE_FIXTURE_DIR) / "moon_lower" /
                                      (std::string(fixture) + ".wasm"),
                                  &error);
    ASSERT_TRUE(m) << error;
    for (bool plans : {false, true}) {
      LowerOptions one = testing::chunk_options(*m);
      one.addr = one.bce = one.licm = one.expr = one.store_elim = plans;
      LowerOptions workers = one;
      workers.threads = 4;
      workers.parallel_min_pool = 0;
      for (size_t i = 0; i < m->module.codes.size(); ++i) {
        if (m->plan.funcs[static_cast<size_t>(m->plan.import_func_count) + i].chunk < 0) continue;
        auto func = testing::build_func(*m, i, &error);
        ASSERT_TRUE(func) << error;
        const std::string name = "f_" + std::to_string(i);
        auto a = lower_func_with_opts(name, {}, *func, one);
        auto b = lower_func_with_opts(name, {}, std::move(*func), workers);
        ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b)) << name;
        if (!a) {
          EXPECT_EQ(a.error().message, b.error().message) << name;
          continue;
        }
        EXPECT_EQ(testing::print_func(a->func), testing::print_func(b->func)) << name;
        // The body printed in parts on threads.
        support::StrBuilder one_thread;
        for (const moon_ast::MStmt& s : a->func.body) moon_ast::stmt_lines(one_thread, s, 2);
        for (int32_t threads : {2, 5}) {
          support::StrBuilder sb;
          moon_ast::stmts_lines(sb, a->func.body, 2, threads);
          EXPECT_EQ(sb.str(), one_thread.str()) << name << " threads=" << threads;
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 20u);
}

}  // namespace
}  // namespace corvane::moon_backend

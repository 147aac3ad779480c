# Finds the tools of the tests and benchmarks. The translator needs none of
# them, so a plain configure without them still builds it: the tests (or
# only the benchmarks) are then left out with one status line. With
# CORVANE_REQUIRE_TEST_TOOLS (set by the test presets) a missing tool is an
# error instead, so that CI cannot skip tests without anyone noticing.
#
# corvane_find_test_tools(<tests_var> <benchmarks_var>)
# Sets <tests_var> and <benchmarks_var> to whether the tests and the
# benchmarks can be configured.
function(corvane_find_test_tools tests_var benchmarks_var)
  set(for_tests)
  set(for_runs)
  set(for_benchmarks)

  # Needed to configure and build the tests.
  find_program(CORVANE_WAT2WASM wat2wasm)
  if(NOT CORVANE_WAT2WASM)
    list(APPEND for_tests "wat2wasm (Debian package wabt)")
  endif()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND for_tests "GoogleTest (libgtest-dev)")
  endif()

  # Needed by some tests when they run; without them those tests skip.
  find_program(CORVANE_WAST2JSON wast2json)
  find_program(CORVANE_CLANG clang)
  find_program(CORVANE_NODE node)
  find_program(CORVANE_NPM npm)
  foreach(tool WAST2JSON CLANG NODE NPM)
    if(NOT CORVANE_${tool})
      string(TOLOWER "${tool}" name)
      list(APPEND for_runs "${name}")
    endif()
  endforeach()

  if(CORVANE_BUILD_BENCHMARKS)
    find_package(benchmark QUIET)
    if(NOT benchmark_FOUND)
      list(APPEND for_benchmarks "Google Benchmark (libbenchmark-dev)")
    endif()
  endif()

  set(missing ${for_tests} ${for_runs} ${for_benchmarks})
  list(JOIN missing ", " missing_text)
  if(missing AND CORVANE_REQUIRE_TEST_TOOLS)
    message(FATAL_ERROR "corvane: test tools missing: ${missing_text}; `bash .ci/deps` installs them "
                        "(or configure with -DCORVANE_REQUIRE_TEST_TOOLS=OFF to leave out what needs them)")
  endif()
  set(effects)
  if(for_tests)
    list(APPEND effects "tests and benchmarks left out")
  else()
    if(for_benchmarks)
      list(APPEND effects "benchmarks left out")
    endif()
    if(for_runs)
      list(APPEND effects "tests that need them skip")
    endif()
  endif()
  if(effects)
    list(JOIN effects ", " effects_text)
    message(STATUS "corvane: ${effects_text} (missing ${missing_text}); the translator builds "
                   "without them, `bash .ci/deps` installs them")
  endif()
  if(for_tests)
    set(${tests_var} OFF PARENT_SCOPE)
  else()
    set(${tests_var} ON PARENT_SCOPE)
  endif()
  if(for_tests OR for_benchmarks OR NOT CORVANE_BUILD_BENCHMARKS)
    set(${benchmarks_var} OFF PARENT_SCOPE)
  else()
    set(${benchmarks_var} ON PARENT_SCOPE)
  endif()
endfunction()

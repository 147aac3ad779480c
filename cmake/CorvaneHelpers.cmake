# Build helpers shared by the subsystem and test folders.

# corvane_embed_text(<target> <symbol> <file>)
# Compiles <file> into <target> as `extern const std::string_view
# corvane::embedded::<symbol>`; rebuilt whenever the file changes.
function(corvane_embed_text target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DSYMBOL=${symbol}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed.cmake"
    DEPENDS "${abs}" "${PROJECT_SOURCE_DIR}/cmake/embed.cmake"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# corvane_subsystem_headers(<target> <folder>)
# Gives <target> (and whatever links it) an include root that holds only
# src/<folder>, reached as "<folder>/...". A library thus sees its own
# headers and those of the libraries it links, so an include of a folder it
# does not link, such as one above it, fails to build.
function(corvane_subsystem_headers target folder)
  set(root "${CMAKE_BINARY_DIR}/include/${folder}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT IS_SYMLINK "${root}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()

# corvane_wat_fixtures(<area>)
# Assembles tests/fixtures/<area>/*.wat with wat2wasm into
# ${CMAKE_BINARY_DIR}/fixtures/<area>/*.wasm, as the target fixtures_<area>.
# Every fixture is assembled with --enable-threads; a first line of the form
# ";; wat2wasm: <flags>" adds flags (for example --no-check for modules that
# are invalid on purpose).
function(corvane_wat_fixtures area)
  find_program(CORVANE_WAT2WASM wat2wasm)
  if(NOT CORVANE_WAT2WASM)
    message(FATAL_ERROR "wat2wasm (Debian package wabt) is needed for the test fixtures; .ci/deps installs it")
  endif()
  set(src_dir "${PROJECT_SOURCE_DIR}/tests/fixtures/${area}")
  set(out_dir "${CMAKE_BINARY_DIR}/fixtures/${area}")
  file(GLOB wats CONFIGURE_DEPENDS "${src_dir}/*.wat")
  list(SORT wats)
  set(outs)
  foreach(wat IN LISTS wats)
    get_filename_component(name "${wat}" NAME_WE)
    # file(STRINGS) would escape the semicolons, so read the head as text.
    file(READ "${wat}" head LIMIT 256)
    set(flags --enable-threads)
    if(head MATCHES "^;; wat2wasm:([^\n]*)")
      separate_arguments(extra UNIX_COMMAND "${CMAKE_MATCH_1}")
      list(APPEND flags ${extra})
    endif()
    set(out "${out_dir}/${name}.wasm")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
      COMMAND ${CORVANE_WAT2WASM} ${flags} "${wat}" -o "${out}"
      DEPENDS "${wat}"
      COMMENT "wat2wasm ${area}/${name}.wat"
      VERBATIM)
    list(APPEND outs "${out}")
  endforeach()
  add_custom_target(fixtures_${area} ALL DEPENDS ${outs})
endfunction()

# corvane_add_mbcheck_test(<name> <command...>)
# Adds a test that needs the MoonBit checking tool (node + npm + the shared
# mbcheck folder). The command runs with MBCHECK (the tool's path) and
# MBCHECK_DIR (its npm install) in the environment; exit 77 means skipped.
function(corvane_add_mbcheck_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED mbcheck
    SKIP_RETURN_CODE 77
    ENVIRONMENT "MBCHECK=${CORVANE_SHARED_DIR}/tools/mbcheck/mbcheck.mjs;MBCHECK_DIR=${CMAKE_BINARY_DIR}/mbcheck;MBCHECK_CACHE=${CMAKE_BINARY_DIR}/mbcheck/cache;CORVANE_SHARED_DIR=${CORVANE_SHARED_DIR}")
endfunction()

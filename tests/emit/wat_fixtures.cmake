# emit_wat_fixtures(<area>): assembles tests/fixtures/<area>/*.wat into
# ${CMAKE_BINARY_DIR}/fixtures/<area>/*.wasm as the target fixtures_<area>,
# like corvane_wat_fixtures, but reads the first line ";; wat2wasm: <flags>"
# with file(READ): file(STRINGS) returns it with its semicolons escaped, so
# the shared helper never sees the flags.
function(emit_wat_fixtures area)
  find_program(CORVANE_WAT2WASM wat2wasm REQUIRED)
  set(src_dir "${PROJECT_SOURCE_DIR}/tests/fixtures/${area}")
  set(out_dir "${CMAKE_BINARY_DIR}/fixtures/${area}")
  file(GLOB wats CONFIGURE_DEPENDS "${src_dir}/*.wat")
  list(SORT wats)
  set(outs)
  foreach(wat IN LISTS wats)
    get_filename_component(name "${wat}" NAME_WE)
    file(READ "${wat}" head LIMIT 200)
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

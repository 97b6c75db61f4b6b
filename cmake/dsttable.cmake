# The daylight-saving table of the chart clocks, listed from the system's
# time-zone database (Debian's tzdata) when the program is built. One run of
# make_dsttable writes both copies: a generated source of tolmar_core and the
# page's module. The page's copy the program serves and packs is kept in the
# tree (web/core/dsttable.js), so the page's tests and benchmarks need no
# build; the build's own (generated/dsttable.js) is what to copy over it when
# the database changed, and the back end's daylight-table test fails until then.
set(TOLMAR_ZONEINFO "/usr/share/zoneinfo" CACHE PATH
  "The compiled time-zone database the daylight-saving table is listed from")
mark_as_advanced(TOLMAR_ZONEINFO)

add_executable(make_dsttable ${CMAKE_SOURCE_DIR}/tools/make_dsttable.cpp)

set(TOLMAR_DST_SOURCE ${CMAKE_BINARY_DIR}/generated/dsttable_rows.cpp)
set(TOLMAR_DST_MODULE ${CMAKE_BINARY_DIR}/generated/dsttable.js)
set(_tolmar_dst_zones Asia/Tehran Australia/Sydney America/Chicago)
set(_tolmar_dst_inputs)
foreach(zone IN LISTS _tolmar_dst_zones)
  if(NOT EXISTS "${TOLMAR_ZONEINFO}/${zone}")
    message(FATAL_ERROR "${TOLMAR_ZONEINFO}/${zone} is missing: install the package tzdata")
  endif()
  list(APPEND _tolmar_dst_inputs "${TOLMAR_ZONEINFO}/${zone}")
endforeach()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${TOLMAR_DST_SOURCE} ${TOLMAR_DST_MODULE}
  COMMAND make_dsttable ${TOLMAR_ZONEINFO} ${TOLMAR_DST_SOURCE} ${TOLMAR_DST_MODULE}
  DEPENDS make_dsttable ${_tolmar_dst_inputs}
  COMMENT "Listing the daylight-saving table from the time-zone database"
  VERBATIM)
add_custom_target(dsttable DEPENDS ${TOLMAR_DST_SOURCE} ${TOLMAR_DST_MODULE})

# The keys that name the instrument folders, as build settings. The build
# writes them into a generated source of tolmar_core; the code holds neither.
#
# TOLMAR_PUBLISHER_KEY: the key written into the build, 64 lower-case
#   hexadecimal characters used as their 64 ASCII bytes; empty for none.
# TOLMAR_DEFAULT_KEY: the 32 bytes, written as 64 hexadecimal characters,
#   that a build without a key of its own names its folders with. Keep it
#   stable: every build of the same settings must name folders alike.
# At run time QUORVANT_KEY, when set and not empty, wins over both.
set(TOLMAR_PUBLISHER_KEY "" CACHE STRING
  "Key written into the build that names the instrument folders (64 lower-case hex characters, or empty)")
set(TOLMAR_DEFAULT_KEY "494ea0229d5f3fb2ac4bcd0483db04f1b0e19d04bed1ed373bc914d76ae9ed9f" CACHE STRING
  "Default folder-naming key of a build without one, 32 bytes as 64 hex characters")
mark_as_advanced(TOLMAR_PUBLISHER_KEY TOLMAR_DEFAULT_KEY)

if(NOT TOLMAR_PUBLISHER_KEY STREQUAL "" AND NOT TOLMAR_PUBLISHER_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "TOLMAR_PUBLISHER_KEY must be 64 lower-case hexadecimal characters")
endif()
string(LENGTH "${TOLMAR_PUBLISHER_KEY}" _tolmar_key_length)
if(NOT _tolmar_key_length EQUAL 0 AND NOT _tolmar_key_length EQUAL 64)
  message(FATAL_ERROR "TOLMAR_PUBLISHER_KEY must be 64 lower-case hexadecimal characters")
endif()
string(LENGTH "${TOLMAR_DEFAULT_KEY}" _tolmar_default_length)
if(NOT TOLMAR_DEFAULT_KEY MATCHES "^[0-9a-fA-F]+$" OR NOT _tolmar_default_length EQUAL 64)
  message(FATAL_ERROR "TOLMAR_DEFAULT_KEY must be 32 bytes written as 64 hexadecimal characters")
endif()

set(TOLMAR_BUILD_KEY "${TOLMAR_PUBLISHER_KEY}")
string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " TOLMAR_DEFAULT_KEY_BYTES "${TOLMAR_DEFAULT_KEY}")
set(TOLMAR_KEY_SOURCE ${CMAKE_BINARY_DIR}/generated/publisher_key.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/publisher_key.cpp.in ${TOLMAR_KEY_SOURCE} @ONLY)

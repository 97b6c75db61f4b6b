# The checks of the key and address settings (see key.cmake). The configure
# runs them; so can a test, in script mode:
#   cmake -DTOLMAR_PUBLIC_KEY=... -P cmake/check_key_settings.cmake
set(TOLMAR_TEST_PUBLIC_KEY_FILE ${CMAKE_CURRENT_LIST_DIR}/../tests/keys/publisher.pub)

function(tolmar_check_key_settings)
  if(NOT "${TOLMAR_PUBLISHER_KEY}" STREQUAL "")
    string(LENGTH "${TOLMAR_PUBLISHER_KEY}" length)
    if(NOT "${TOLMAR_PUBLISHER_KEY}" MATCHES "^[0-9a-f]+$" OR NOT length EQUAL 64)
      message(FATAL_ERROR "TOLMAR_PUBLISHER_KEY must be 64 lower-case hexadecimal characters")
    endif()
  endif()
  string(LENGTH "${TOLMAR_DEFAULT_KEY}" length)
  if(NOT "${TOLMAR_DEFAULT_KEY}" MATCHES "^[0-9a-fA-F]+$" OR NOT length EQUAL 64)
    message(FATAL_ERROR "TOLMAR_DEFAULT_KEY must be 32 bytes written as 64 hexadecimal characters")
  endif()

  if(NOT "${TOLMAR_PUBLIC_KEY}" STREQUAL "")
    string(LENGTH "${TOLMAR_PUBLIC_KEY}" length)
    if(NOT "${TOLMAR_PUBLIC_KEY}" MATCHES "^[0-9a-fA-F]+$" OR NOT length EQUAL 64)
      message(FATAL_ERROR "TOLMAR_PUBLIC_KEY must be empty or 64 hexadecimal digits")
    endif()
    if(TOLMAR_BUILT_COPY AND EXISTS "${TOLMAR_TEST_PUBLIC_KEY_FILE}")
      file(READ "${TOLMAR_TEST_PUBLIC_KEY_FILE}" test_key)
      string(STRIP "${test_key}" test_key)
      string(TOLOWER "${test_key}" test_key)
      string(TOLOWER "${TOLMAR_PUBLIC_KEY}" given)
      if(given STREQUAL test_key)
        message(FATAL_ERROR "TOLMAR_PUBLIC_KEY is the tests' key, whose private half is public: a built copy cannot carry it")
      endif()
    endif()
  endif()

  foreach(pair "TOLMAR_SEAL_STREAM_LABEL;17" "TOLMAR_SEAL_MAC_LABEL;14")
    list(GET pair 0 name)
    list(GET pair 1 wanted)
    set(label "${${name}}")
    string(LENGTH "${label}" length)
    # Printable ASCII, and nothing that would end the text it is written into.
    string(FIND "${label}" "\"" quote)
    string(FIND "${label}" "\\" backslash)
    if(NOT length EQUAL wanted OR NOT label MATCHES "^[ -~]+$" OR quote GREATER -1 OR backslash GREATER -1)
      message(FATAL_ERROR "${name} must be ${wanted} printable ASCII characters without a quote or a backslash")
    endif()
  endforeach()
  if("${TOLMAR_SEAL_STREAM_LABEL}" STREQUAL "${TOLMAR_SEAL_MAC_LABEL}")
    message(FATAL_ERROR "TOLMAR_SEAL_STREAM_LABEL and TOLMAR_SEAL_MAC_LABEL must differ")
  endif()

  foreach(name TOLMAR_MIRROR_WORLD TOLMAR_MIRROR_IR TOLMAR_MIRROR)
    set(address "${${name}}")
    if(NOT address STREQUAL "")
      string(TOLOWER "${address}" lowered)
      # A web address, and nothing that would end the text it is written into.
      if(NOT lowered MATCHES "^https?://[^ \t\r\n\"\\\\]+$")
        message(FATAL_ERROR "${name} must be empty or a web address starting http:// or https://")
      endif()
    endif()
  endforeach()

  if(NOT "${TOLMAR_SHOP}" STREQUAL "")
    string(TOLOWER "${TOLMAR_SHOP}" lowered)
    if(NOT lowered MATCHES "^https://[^/ \t\r\n\"\\\\]+(/[^ \t\r\n\"\\\\]*)?$"
       AND NOT lowered MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?/?$")
      message(FATAL_ERROR "TOLMAR_SHOP must be empty, an https:// address, or an http:// address of this computer (127.0.0.1, localhost, [::1])")
    endif()
  endif()

  if(NOT "${TOLMAR_REPORT_HOME}" STREQUAL "")
    string(TOLOWER "${TOLMAR_REPORT_HOME}" lowered)
    # Reports leave without being read by the person: never in the clear.
    if(NOT lowered MATCHES "^https://[^ \t\r\n\"\\\\]+$")
      message(FATAL_ERROR "TOLMAR_REPORT_HOME must be empty or a web address starting https://")
    endif()
  endif()

  # Telegram's username rule: 5 to 32 letters, digits and underscores, a
  # letter first, every underscore followed by a letter or a digit.
  string(LENGTH "${TOLMAR_SUPPORT_TELEGRAM}" length)
  if(length LESS 5 OR length GREATER 32
     OR NOT "${TOLMAR_SUPPORT_TELEGRAM}" MATCHES "^[A-Za-z][A-Za-z0-9_]*[A-Za-z0-9]$"
     OR "${TOLMAR_SUPPORT_TELEGRAM}" MATCHES "__")
    message(FATAL_ERROR "TOLMAR_SUPPORT_TELEGRAM must be a Telegram username: a letter, then 4 to 31 letters, digits or single underscores, not ending in one")
  endif()
endfunction()

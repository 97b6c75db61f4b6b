# Script mode of the settings checks: cmake -D... -P cmake/check_key_settings.cmake
if(NOT DEFINED TOLMAR_DEFAULT_KEY)
  set(TOLMAR_DEFAULT_KEY "494ea0229d5f3fb2ac4bcd0483db04f1b0e19d04bed1ed373bc914d76ae9ed9f")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/key_settings.cmake)
tolmar_check_key_settings()
message(STATUS "the key settings are accepted")

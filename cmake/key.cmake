# The build settings that the code must not hold as constants, written by the
# build into one generated source of tolmar_core (generated/key.cpp):
#
# TOLMAR_PUBLISHER_KEY: the key that names the instrument folders, 64
#   lower-case hexadecimal characters used as their 64 ASCII bytes; empty for
#   none. At run time QUORVANT_KEY, when set and not empty, wins.
# TOLMAR_DEFAULT_KEY: the 32 bytes, written as 64 hexadecimal characters,
#   that a build without a folder key of its own names its folders with. Keep
#   it stable: every build of the same settings must name folders alike.
# TOLMAR_PUBLIC_KEY: the publisher's Ed25519 public key, 64 hexadecimal
#   digits, that the signed server list and the update manifests are checked
#   with; empty for none, and such a build refuses all signed data. Nothing
#   at run time changes it.
# TOLMAR_MIRROR_WORLD, TOLMAR_MIRROR_IR: the addresses of the compiled-in
#   history servers "world" (International) and "ir" (Iran server);
#   TOLMAR_MIRROR: the single address used when neither is set. Each is empty
#   (no such server) or an http:// or https:// address.
# TOLMAR_SHOP: the base address of the maker's shop this build talks to
#   (scheme and host): empty for none, an https:// address, or an http://
#   address of a loopback host (127.0.0.1, localhost, [::1]), so that no
#   password ever travels in the clear. A copy run from the source tree takes
#   QUORVANT_HOME in its place, under the same rule.
# TOLMAR_SUPPORT_TELEGRAM: the support chat's Telegram username built in,
#   used until the shop names another. It must follow Telegram's username
#   rule, and the page document's support-chat mark carries the same name.
# TOLMAR_REPORT_HOME: the report server the fault reports go to, without a
#   trailing slash; empty (the default) for none, and such a build sends
#   nothing unless QUORVANT_HOME names one at run time. Only https://.
# TOLMAR_SEAL_STREAM_LABEL (17 bytes), TOLMAR_SEAL_MAC_LABEL (14 bytes): the
#   two labels that keep the challenge seal's keystream and its tag key apart,
#   printable ASCII without a quote or a backslash, different from each other.
#   Keep them stable: every copy that opens another's challenges needs the
#   same two. Like the key, they are never shown or logged.
set(TOLMAR_PUBLISHER_KEY "" CACHE STRING
  "Key written into the build that names the instrument folders (64 lower-case hex characters, or empty)")
set(TOLMAR_DEFAULT_KEY "494ea0229d5f3fb2ac4bcd0483db04f1b0e19d04bed1ed373bc914d76ae9ed9f" CACHE STRING
  "Default folder-naming key of a build without one, 32 bytes as 64 hex characters")
set(TOLMAR_PUBLIC_KEY "" CACHE STRING
  "The publisher's Ed25519 public key, 64 hex digits, or empty for a build that checks no signed data")
set(TOLMAR_MIRROR_WORLD "" CACHE STRING "Address of the compiled-in history server \"world\", or empty")
set(TOLMAR_MIRROR_IR "" CACHE STRING "Address of the compiled-in history server \"ir\", or empty")
set(TOLMAR_MIRROR "" CACHE STRING "The single compiled-in history server, used when neither row is set")
set(TOLMAR_SHOP "" CACHE STRING "Base address of the shop (https://, or http:// to a loopback host), or empty")
set(TOLMAR_SUPPORT_TELEGRAM "TolmarSupport" CACHE STRING "The support chat's Telegram username built in")
set(TOLMAR_REPORT_HOME "" CACHE STRING "Address of the report server the fault reports go to (https://), or empty")
set(TOLMAR_SEAL_STREAM_LABEL "tolmar/seal/xor/1" CACHE STRING
  "Label of the challenge seal's keystream, 17 printable ASCII bytes")
set(TOLMAR_SEAL_MAC_LABEL "tolmar/seal/t1" CACHE STRING
  "Label of the challenge seal's tag key, 14 printable ASCII bytes")
mark_as_advanced(TOLMAR_PUBLISHER_KEY TOLMAR_DEFAULT_KEY TOLMAR_SEAL_STREAM_LABEL TOLMAR_SEAL_MAC_LABEL)

include(${CMAKE_CURRENT_LIST_DIR}/key_settings.cmake)
tolmar_check_key_settings()

set(TOLMAR_BUILD_KEY "${TOLMAR_PUBLISHER_KEY}")
string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " TOLMAR_DEFAULT_KEY_BYTES "${TOLMAR_DEFAULT_KEY}")
string(TOLOWER "${TOLMAR_PUBLIC_KEY}" TOLMAR_PUBLIC_KEY_HEX)
set(TOLMAR_KEY_SOURCE ${CMAKE_BINARY_DIR}/generated/key.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/key.cpp.in ${TOLMAR_KEY_SOURCE} @ONLY)

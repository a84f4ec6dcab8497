# Artwork service and the shared HTTP client.

# Public root certificates compiled into the program: server certificates are
# checked against this set, never against a store read at run time.
set(TOLVIN_ROOT_CERTIFICATES_FILE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of public root certificates embedded at build time")
if(NOT EXISTS "${TOLVIN_ROOT_CERTIFICATES_FILE}")
  message(FATAL_ERROR "root certificate bundle not found: ${TOLVIN_ROOT_CERTIFICATES_FILE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOLVIN_ROOT_CERTIFICATES_FILE}")
file(READ "${TOLVIN_ROOT_CERTIFICATES_FILE}" TOLVIN_ROOT_PEM)
string(FIND "${TOLVIN_ROOT_PEM}" ")tolvin_pem\"" TOLVIN_ROOT_PEM_CLASH)
if(NOT TOLVIN_ROOT_PEM_CLASH EQUAL -1)
  message(FATAL_ERROR "root certificate bundle contains the literal's delimiter")
endif()
set(TOLVIN_ROOT_CERTIFICATES_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/root_certificates.cpp")
file(WRITE "${TOLVIN_ROOT_CERTIFICATES_CPP}.tmp"
  "// Generated from ${TOLVIN_ROOT_CERTIFICATES_FILE}; do not edit.\n"
  "#include \"platform/root_certificates.h\"\n\n"
  "namespace tolvin {\n\n"
  "std::string_view embedded_root_certificates() {\n"
  "  static constexpr char pem[] = R\"tolvin_pem(${TOLVIN_ROOT_PEM})tolvin_pem\";\n"
  "  return std::string_view(pem, sizeof(pem) - 1);\n"
  "}\n\n"
  "}  // namespace tolvin\n")
# Copying only when the text changed keeps a re-configure from recompiling it.
configure_file("${TOLVIN_ROOT_CERTIFICATES_CPP}.tmp" "${TOLVIN_ROOT_CERTIFICATES_CPP}" COPYONLY)
target_sources(tolvin_player_lib PRIVATE "${TOLVIN_ROOT_CERTIFICATES_CPP}")

# SoundCloud's search needs a client id. It is supplied when building, never
# kept in the source; without one the SoundCloud search is skipped.
set(SOUNDCLOUD_CLIENT_ID "" CACHE STRING "SoundCloud API client id (empty: no SoundCloud search)")
if(NOT SOUNDCLOUD_CLIENT_ID STREQUAL "" AND NOT SOUNDCLOUD_CLIENT_ID MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "SOUNDCLOUD_CLIENT_ID must consist of letters and digits")
endif()
set_property(SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/artwork/catalogue_lookup.cpp" APPEND PROPERTY
  COMPILE_DEFINITIONS "TOLVIN_SOUNDCLOUD_CLIENT_ID=\"${SOUNDCLOUD_CLIENT_ID}\"")

# The test HTTPS server speaks TLS through OpenSSL directly.
target_link_libraries(tolvin_player_lib PUBLIC OpenSSL::SSL)

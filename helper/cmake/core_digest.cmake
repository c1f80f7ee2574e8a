# Writes the header that holds the SHA-256 digest of the one CorvaneCore.exe the helper accepts.
# Script mode: cmake -DOUT=<header> (-DCORE_SHA256=<64 hex> | -DCORE_EXE=<file>) -P core_digest.cmake
if(CORE_SHA256)
  set(digest "${CORE_SHA256}")
elseif(CORE_EXE)
  if(NOT EXISTS "${CORE_EXE}")
    message(FATAL_ERROR "CORVANE_CORE_EXE names no file: ${CORE_EXE}")
  endif()
  file(SHA256 "${CORE_EXE}" digest)
else()
  message(FATAL_ERROR "set CORVANE_CORE_SHA256 or CORVANE_CORE_EXE")
endif()
if(NOT digest MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "CORVANE_CORE_SHA256 must be 64 lower-case hexadecimal characters: ${digest}")
endif()
string(LENGTH "${digest}" length)
if(NOT length EQUAL 64)
  message(FATAL_ERROR "CORVANE_CORE_SHA256 must be 64 lower-case hexadecimal characters: ${digest}")
endif()
file(WRITE "${OUT}.new"
  "// Written by the build. The SHA-256 of the only CorvaneCore.exe this helper starts.\n"
  "#pragma once\n"
  "#define CORVANE_EXPECTED_CORE_SHA256 \"${digest}\"\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")

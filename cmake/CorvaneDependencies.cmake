# Third-party libraries. On the Linux cross build they come from .deps/ (made by
# scripts/bootstrap.sh); on Windows, point CORVANE_DEPS_INCLUDE and CORVANE_NGHTTP2_ROOT at them.
set(CORVANE_DEPS_INCLUDE "${CMAKE_SOURCE_DIR}/.deps/include" CACHE PATH
    "Folder holding boost/ and nlohmann/ headers")
set(CORVANE_NGHTTP2_ROOT "${CMAKE_SOURCE_DIR}/.deps/nghttp2/install" CACHE PATH
    "Install prefix of the static nghttp2 library")

# Boost.Asio / Beast, header-only.
add_library(corvane_asio INTERFACE)
target_include_directories(corvane_asio SYSTEM INTERFACE ${CORVANE_DEPS_INCLUDE})
target_compile_definitions(corvane_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE BOOST_BEAST_USE_STD_STRING_VIEW)
target_link_libraries(corvane_asio INTERFACE ws2_32 mswsock)
if(NOT MSVC)
  target_compile_options(corvane_asio INTERFACE -fcoroutines)
endif()

# nlohmann/json, header-only.
add_library(corvane_json INTERFACE)
target_include_directories(corvane_json SYSTEM INTERFACE ${CORVANE_DEPS_INCLUDE})

# nghttp2, static.
add_library(corvane_nghttp2 STATIC IMPORTED GLOBAL)
if(MSVC)
  set(_ng_lib ${CORVANE_NGHTTP2_ROOT}/lib/nghttp2.lib)
else()
  set(_ng_lib ${CORVANE_NGHTTP2_ROOT}/lib/libnghttp2.a)
endif()
set_target_properties(corvane_nghttp2 PROPERTIES
  IMPORTED_LOCATION ${_ng_lib}
  INTERFACE_INCLUDE_DIRECTORIES ${CORVANE_NGHTTP2_ROOT}/include
  INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)

# GoogleTest, built from the source Debian ships.
set(CORVANE_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
if(EXISTS ${CORVANE_GTEST_SOURCE}/CMakeLists.txt)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${CORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(MINGW)
      target_link_options(${t} INTERFACE -static -static-libgcc -static-libstdc++)
    endif()
  endforeach()
endif()

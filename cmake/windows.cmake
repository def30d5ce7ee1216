# The Windows build's libraries, as the targets the rest of the build names on
# Linux (PkgConfig::LIBZIP and friends), from the folders of
# scripts/windows-deps. Included by the top-level CMakeLists.txt when WIN32.

find_path(TALVO_LIBZIP_INCLUDE zip.h REQUIRED)
find_library(TALVO_LIBZIP_LIBRARY NAMES libzip.a zip REQUIRED)
find_path(TALVO_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
find_library(TALVO_LIBDEFLATE_LIBRARY NAMES libdeflatestatic.lib REQUIRED)
find_path(TALVO_CLI11_INCLUDE CLI/CLI.hpp REQUIRED)

add_library(PkgConfig::LIBDEFLATE INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBDEFLATE INTERFACE ${TALVO_LIBDEFLATE_INCLUDE})
target_link_libraries(PkgConfig::LIBDEFLATE INTERFACE ${TALVO_LIBDEFLATE_LIBRARY})
target_compile_definitions(PkgConfig::LIBDEFLATE INTERFACE LIBDEFLATE_STATIC)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBZIP INTERFACE ${TALVO_LIBZIP_INCLUDE})
target_link_libraries(PkgConfig::LIBZIP INTERFACE ${TALVO_LIBZIP_LIBRARY} ZLIB::ZLIB bcrypt)

# CoCreateGuid stands in for libuuid.
add_library(PkgConfig::UUID INTERFACE IMPORTED)
target_link_libraries(PkgConfig::UUID INTERFACE ole32)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 gdi32 crypt32)

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 INTERFACE ${TALVO_CLI11_INCLUDE})

# nlohmann-json: headers only, in the headers part (no CMake package files).
find_path(TALVO_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${TALVO_NLOHMANN_JSON_INCLUDE})

# Qt only when scripts/windows-deps built it (it takes the better part of an
# hour the first time); without it the programs are built without windows.
if(TALVO_GUI)
  find_package(Qt6 QUIET COMPONENTS Widgets Test)
  if(NOT Qt6_FOUND)
    message(STATUS "No Windows Qt from scripts/windows-deps: building without the windows")
    set(TALVO_GUI OFF)
  endif()
endif()

# GoogleTest from its Debian source package, built with the suite.
if(TALVO_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# ctest and gtest_discover_tests run every program under Wine, headless, in a
# Wine prefix of this build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run ${CMAKE_BINARY_DIR}/wine)

# The cipher library is BFdll.dll, without the "lib" that mingw-w64 puts first.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# Every third-party library, found once here and handed to the layers as interface targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(simdjson REQUIRED)
find_package(tl-expected REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# International host names in relay addresses take the browsers' IDNA mapping.
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)

add_library(va_core_deps INTERFACE)
target_compile_definitions(va_core_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# Standalone Asio looks for clang's coroutines only in their old experimental form; clang 14 and
# later have the C++20 ones, which the tasks' awaitables need.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(va_core_deps INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()
target_link_libraries(va_core_deps INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json CURL::libcurl ZLIB::ZLIB fmt::fmt simdjson::simdjson
  tl::expected PkgConfig::SQLITE3 PkgConfig::SODIUM PkgConfig::BROTLI PkgConfig::PCRE2 PkgConfig::IDN2)

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
# The credential store: the desktop's Secret Service through libsecret.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(va_platform_deps INTERFACE)
target_link_libraries(va_platform_deps INTERFACE PkgConfig::GIO PkgConfig::LIBSECRET)

if(VA_BUILD_SHELL)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  add_library(va_shell_deps INTERFACE)
  target_link_libraries(va_shell_deps INTERFACE PkgConfig::GTK PkgConfig::WEBKIT)
endif()

# Application shell and start-up: tests run real HTTPS servers on 127.0.0.1 (cpp-httplib over
# OpenSSL) with a certificate made at test time.
find_package(OpenSSL REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(va_test_deps INTERFACE)
target_link_libraries(va_test_deps INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)

# Desktop shell: X11 for the global shortcuts (key grabs on the root window).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(va_platform_deps INTERFACE PkgConfig::X11)
# Overlay: the fullscreen test on a display connection of its own, whose X errors are values.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(va_platform_deps INTERFACE PkgConfig::XCB)
# Price tooltip: screen captures through a memory segment shared with the X server.
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
target_link_libraries(va_platform_deps INTERFACE PkgConfig::XEXT)

# Price tooltip: Unicode classes and lower-case mappings for the text normaliser (core); tesseract
# with leptonica for text recognition (platform).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(va_core_deps INTERFACE PkgConfig::ICU)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
# Tesseract parallelises with OpenMP; the recognizer turns that off through the OpenMP runtime,
# which is linked, not compiled in (no OpenMP flags for our own sources).
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(va_platform_deps INTERFACE PkgConfig::TESSERACT $<LINK_ONLY:OpenMP::OpenMP_CXX>)

# Every library the core links, gathered in one interface target (qs_deps).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Boost 1.74 REQUIRED)

pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)

find_library(PAM_LIBRARY pam REQUIRED)

add_library(qs_deps INTERFACE)
target_link_libraries(qs_deps INTERFACE
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads nlohmann_json::nlohmann_json Boost::headers
  PkgConfig::GMIME PkgConfig::GUMBO PkgConfig::POPPLER PkgConfig::LIBZIP PkgConfig::ARGON2
  PkgConfig::BROTLI PkgConfig::PCRE2 PkgConfig::SECRET PkgConfig::GIO PkgConfig::SECCOMP ${PAM_LIBRARY} sqlite3mc)
target_compile_definitions(qs_deps INTERFACE PCRE2_CODE_UNIT_WIDTH=8 BOOST_ASIO_NO_DEPRECATED)

if(QS_SHELL)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  add_library(qs_gtk_deps INTERFACE)
  target_link_libraries(qs_gtk_deps INTERFACE PkgConfig::GTK PkgConfig::WEBKIT)
endif()

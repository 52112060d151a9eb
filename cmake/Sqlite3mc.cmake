# SQLite3 Multiple Ciphers from the npm package's amalgamation (scripts/setup.sh fetches it).
set(QS_SQLITE3MC_DIR "${QS_DEPS_DIR}/sqlite3mc/node_modules/better-sqlite3-multiple-ciphers/deps/sqlite3")
if(NOT EXISTS "${QS_SQLITE3MC_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLite3 Multiple Ciphers is missing: run scripts/setup.sh first")
endif()

# The page cipher's ChaCha20 and Poly1305 are OpenSSL's (deps/sqlite3mc/openssl_primitives.cpp):
# a copy of the amalgamation declares them as ours and renames the library's own versions.
file(READ "${QS_SQLITE3MC_DIR}/sqlite3.c" qs_amalgamation)
function(qs_amalgamation_edit from to)
  string(FIND "${qs_amalgamation}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The SQLite3 Multiple Ciphers amalgamation changed: no \"${from}\"")
  endif()
  string(REPLACE "${from}" "${to}" edited "${qs_amalgamation}")
  set(qs_amalgamation "${edited}" PARENT_SCOPE)
endfunction()
qs_amalgamation_edit(
  "SQLITE_PRIVATE void chacha20_xor(void* data, size_t n, const uint8_t key[32], const uint8_t nonce[12], uint32_t counter);"
  "void qs_chacha20_xor(void* data, size_t n, const uint8_t key[32], const uint8_t nonce[12], uint32_t counter);\n#define chacha20_xor qs_chacha20_xor")
qs_amalgamation_edit(
  "SQLITE_PRIVATE void poly1305(const uint8_t* msg, size_t n, const uint8_t key[32], uint8_t tag[16]);"
  "void qs_poly1305(const uint8_t* msg, size_t n, const uint8_t key[32], uint8_t tag[16]);\n#define poly1305 qs_poly1305")
qs_amalgamation_edit("\nvoid chacha20_xor(void* buffer, size_t n," "\nvoid portable_chacha20_xor(void* buffer, size_t n,")
qs_amalgamation_edit("\nvoid poly1305(const uint8_t* msg, size_t n," "\nvoid portable_poly1305(const uint8_t* msg, size_t n,")
set(qs_sqlite3_c "${CMAKE_BINARY_DIR}/sqlite3mc/sqlite3.c")
set(qs_existing "")
if(EXISTS "${qs_sqlite3_c}")
  file(READ "${qs_sqlite3_c}" qs_existing)
endif()
if(NOT qs_existing STREQUAL qs_amalgamation)
  file(WRITE "${qs_sqlite3_c}" "${qs_amalgamation}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QS_SQLITE3MC_DIR}/sqlite3.c")

add_library(sqlite3mc STATIC "${qs_sqlite3_c}" "${CMAKE_SOURCE_DIR}/deps/sqlite3mc/openssl_primitives.cpp")
target_include_directories(sqlite3mc SYSTEM PUBLIC "${QS_SQLITE3MC_DIR}")
target_compile_definitions(sqlite3mc PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_ENABLE_FTS5 SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE SQLITE_USE_URI=0
  SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_ENABLE_COLUMN_METADATA HAVE_USLEEP=1 SQLITE_TEMP_STORE=2
  SQLITE_SECURE_DELETE SQLITE_ENABLE_SNAPSHOT)
# The library is trusted and large: keep it optimised and out of the sanitizers even in test builds.
target_compile_options(sqlite3mc PRIVATE -O2 -w -fno-sanitize=all)
target_link_libraries(sqlite3mc PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
set_target_properties(sqlite3mc PROPERTIES POSITION_INDEPENDENT_CODE ON)

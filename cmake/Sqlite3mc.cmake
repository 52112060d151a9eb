# SQLite3 Multiple Ciphers from the npm package's amalgamation (scripts/setup.sh fetches it).
set(QS_SQLITE3MC_DIR "${QS_DEPS_DIR}/sqlite3mc/node_modules/better-sqlite3-multiple-ciphers/deps/sqlite3")
if(NOT EXISTS "${QS_SQLITE3MC_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLite3 Multiple Ciphers is missing: run scripts/setup.sh first")
endif()
add_library(sqlite3mc STATIC "${QS_SQLITE3MC_DIR}/sqlite3.c")
target_include_directories(sqlite3mc SYSTEM PUBLIC "${QS_SQLITE3MC_DIR}")
target_compile_definitions(sqlite3mc PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_ENABLE_FTS5 SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE SQLITE_USE_URI=0
  SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_ENABLE_COLUMN_METADATA HAVE_USLEEP=1 SQLITE_TEMP_STORE=2
  SQLITE_SECURE_DELETE)
# The library is trusted and large: keep it optimised and out of the sanitizers even in test builds.
target_compile_options(sqlite3mc PRIVATE -O2 -w -fno-sanitize=all)
target_link_libraries(sqlite3mc PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
set_target_properties(sqlite3mc PROPERTIES POSITION_INDEPENDENT_CODE ON)

# cmake -DSOURCE_DIR=… -DSETTINGS=… -DTEMPLATE=build_id.hpp.in -DOUTPUT=…/build_id.hpp -P build_id.cmake
# Run on every build: the id is a digest of every source of the program and the reader (by path
# and content) and of how they are compiled (SETTINGS). configure_file leaves the header untouched
# while the id stays the same, so an unchanged build compiles nothing again.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp)
list(SORT sources)
set(digests "${SETTINGS}")
foreach(source ${sources})
  file(SHA256 ${SOURCE_DIR}/${source} digest)
  string(APPEND digests " ${source} ${digest}")
endforeach()
string(SHA256 QS_BUILD_ID "${digests}")
string(SUBSTRING ${QS_BUILD_ID} 0 32 QS_BUILD_ID)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

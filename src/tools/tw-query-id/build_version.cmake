# Writes the build line of -build-version into OUTPUT as TW_BUILD_VERSION:
#   # Built <date> with <compiler version line> at <40-hex revision>
# Run at every build (cmake -P). The file is rewritten only when the compiler
# or the revision changed, so an unchanged tree does not relink; the date is
# that of the first build of the revision. Without git the revision is 40
# zeros. SOURCE_DATE_EPOCH, when set, fixes the date.
execute_process(COMMAND ${COMPILER} --version
  OUTPUT_VARIABLE compiler_out ERROR_QUIET RESULT_VARIABLE compiler_rc)
string(REGEX REPLACE "\n.*" "" compiler_line "${compiler_out}")
if(NOT compiler_rc EQUAL 0 OR compiler_line STREQUAL "")
  set(compiler_line "${COMPILER}")
endif()

execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
if(NOT git_rc EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
  string(REPEAT "0" 40 revision)
endif()

set(key "// ${compiler_line} ${revision}")
if(EXISTS ${OUTPUT})
  file(STRINGS ${OUTPUT} old_key LIMIT_COUNT 1)
  if(old_key STREQUAL key)
    return()
  endif()
endif()

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${OUTPUT} "${key}
#pragma once
#define TW_BUILD_VERSION R\"tw(# Built ${date} with ${compiler_line} at ${revision})tw\"
")

# cmake -DCXX=<compiler> -DINCLUDE=<dir> [-DINCLUDE_MORE=<dir>] -DSOURCE=<file> -DREASON=<text> -P ExpectCompileError.cmake
# Passes when the source fails to compile and the compiler names the reason.
# Nothing is defined on the command line: the source sees a release build.
set(flags)
foreach(dir ${INCLUDE} ${INCLUDE_MORE})
  list(APPEND flags -I${dir})
endforeach()
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${flags} ${SOURCE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled, but must not")
endif()
string(FIND "${out}${err}" "${REASON}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE} failed for another reason than \"${REASON}\":\n${err}")
endif()

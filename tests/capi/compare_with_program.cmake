# cmake -DCLIENT=... -DPROGRAM=... -DINPUT=... -DOUT=... "-DOPTIONS=mode=pgsql;max-digest-length=64"
#       -P compare_with_program.cmake
# Runs the C client and tw-query-id -show-verb -show-digest with the same
# options on the same input; their outputs must be the same bytes.
set(program_args -config-file= -show-verb -show-digest)
foreach(option IN LISTS OPTIONS)
  list(APPEND program_args -${option})
endforeach()
execute_process(COMMAND ${CLIENT} ${OPTIONS} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUT}.client
                RESULT_VARIABLE client_rc ERROR_VARIABLE client_err)
execute_process(COMMAND ${PROGRAM} ${program_args} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUT}.program
                RESULT_VARIABLE program_rc ERROR_VARIABLE program_err)
if(NOT client_rc EQUAL 0 OR NOT program_rc EQUAL 0)
  message(FATAL_ERROR "c_client exited ${client_rc}: ${client_err}\ntw-query-id exited ${program_rc}: ${program_err}")
endif()
file(SIZE ${OUT}.program size)
if(size EQUAL 0)
  message(FATAL_ERROR "tw-query-id printed nothing for ${INPUT}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}.client ${OUT}.program RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "c_client ${OPTIONS} and tw-query-id ${program_args} differ on ${INPUT}: "
                      "see ${OUT}.client and ${OUT}.program")
endif()
file(REMOVE ${OUT}.client ${OUT}.program)
message(STATUS "${INPUT} with ${OPTIONS}: ${size} bytes, the same")

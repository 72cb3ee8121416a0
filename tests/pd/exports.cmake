# cmake -DPLUGIN=FILE -P exports.cmake: fails unless the only symbol that
# FILE exports is the plug-in's setup routine.
execute_process(COMMAND nm -D --defined-only ${PLUGIN}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
if(NOT names STREQUAL "z_varmo_tilde_setup")
  message(FATAL_ERROR "exported symbols: ${names}")
endif()

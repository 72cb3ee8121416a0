# cmake -DPLUGIN=FILE -P exports.cmake: fails unless the only symbol that
# FILE exports is the plug-in's setup routine. FILE is the loadable module,
# or with -DSTATIC=1 the static library, whose global symbols are checked.
if(STATIC)
  set(args -g --defined-only)
else()
  set(args -D --defined-only)
endif()
execute_process(COMMAND nm ${args} ${PLUGIN}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
# Symbol lines only: an archive's listing also names its members.
string(REGEX MATCHALL "[0-9a-fA-F]* *[A-Za-z] [^\n]+" lines "${listing}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
if(NOT names STREQUAL "z_varmo_tilde_setup")
  message(FATAL_ERROR "exported symbols: ${names}")
endif()

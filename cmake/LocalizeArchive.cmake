# cmake -DARCHIVE=FILE -DKEEP=SYMBOL -DLINKER=.. -DOBJCOPY=.. -DNM=.. -DAR=.. -DRANLIB=.. -P LocalizeArchive.cmake
#
# Replaces the static library FILE by one relocatable object that holds all
# its members, in which every defined symbol but KEEP is local: the code
# inside still links to itself, and nothing else of it can meet a symbol of
# the program it is linked into.
get_filename_component(dir ${ARCHIVE} DIRECTORY)
get_filename_component(name ${ARCHIVE} NAME_WE)
set(whole ${dir}/${name}.o)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${err}")
  endif()
endfunction()

run(${LINKER} -r -o ${whole} --whole-archive ${ARCHIVE})
# objcopy cannot make a GNU unique symbol (a static inside an inline
# function) local: it is made weak first.
execute_process(COMMAND ${NM} --defined-only ${whole} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${whole}")
endif()
string(REGEX MATCHALL "[^\n]+ u [^\n]+" unique "${listing}")
set(weaken)
foreach(line ${unique})
  string(REGEX REPLACE "^.* u " "" symbol "${line}")
  list(APPEND weaken --weaken-symbol=${symbol})
endforeach()
if(weaken)
  run(${OBJCOPY} ${weaken} ${whole})
endif()
run(${OBJCOPY} --keep-global-symbol=${KEEP} ${whole})
file(REMOVE ${ARCHIVE})
run(${AR} qc ${ARCHIVE} ${whole})
run(${RANLIB} ${ARCHIVE})
file(REMOVE ${whole})

# Joins the slices of a universal macOS file:
#   cmake -DLIPO=llvm-lipo -DOUT=FILE -DSLICE_LISTS=LIST;... -P JoinSlices.cmake
# Each of SLICE_LISTS names a file holding the path of one slice.
set(_slices)
foreach(list ${SLICE_LISTS})
  file(READ ${list} _slice)
  string(STRIP "${_slice}" _slice)
  list(APPEND _slices ${_slice})
endforeach()
execute_process(COMMAND ${LIPO} -create ${_slices} -output ${OUT}.tmp RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "llvm-lipo could not join ${_slices}")
endif()
file(RENAME ${OUT}.tmp ${OUT})

# The record layout check, compiled on every target (cross builds included,
# where the unit tests are off): an object library of static assertions.
if(TARGET zv_host)
  add_library(zv_record_layout OBJECT ${CMAKE_SOURCE_DIR}/tests/layout/record_layout.cpp)
  target_link_libraries(zv_record_layout PRIVATE zv_host)
endif()

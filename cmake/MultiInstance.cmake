# The plug-in for a Pd built for several instances (PDINSTANCE and PDTHREADS,
# as libpd is with MULTI=true). There Pd's own symbols (s_float, s_signal,
# ...) belong to each instance and the current instance to each thread, so
# the code that faces Pd is compiled again against that Pd's header, with
# those two definitions; the processor and the controls are the same objects
# as in the ordinary plug-in.
#
#   host/libz_varmo_tilde_multi.a   the static form (target z_varmo_tilde_multi_static), one
#                                   object whose only global symbol is z_varmo_tilde_setup
#   host/multi/z_varmo~.l_amd64     the file Pd's loader loads into such a Pd (target
#                                   z_varmo_tilde_multi), under the ordinary file's name
option(ZV_MULTI_INSTANCE "Also build the plug-in for a Pd with several instances (PDINSTANCE, PDTHREADS)" OFF)
set(ZV_MULTI_PD_INCLUDE_DIR "" CACHE PATH
    "Folder holding the m_pd.h of the Pd with several instances (libpd's include/libpd); by default the multi form's of ZV_LIBPD_FORMS")
set(ZV_LIBPD_FORMS "" CACHE STRING
    "libpd built from source, FORM=FOLDER for each form (single, multi, multi-tsan, multi-asan), as `python3 scripts/zvrun libpd-forms` prints them")

# The folder of libpd's FORM in ZV_LIBPD_FORMS, into VAR (empty when not given).
function(zv_libpd_form var form)
  set(found "")
  foreach(entry ${ZV_LIBPD_FORMS})
    if(entry MATCHES "^${form}=(.+)$")
      set(found ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# The sources of the targets TARGETS, with absolute paths, into VAR.
function(zv_sources_of var)
  set(all)
  foreach(t ${ARGN})
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    foreach(s ${sources})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      list(APPEND all ${s})
    endforeach()
  endforeach()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# An object library NAME of the code that faces Pd, built for a Pd with
# several instances; with WHOLE, of the whole plug-in (processor and
# controls compiled again as well, for builds with other compiler options).
# OPTIONS: further compiler options.
function(zv_multi_objects name)
  cmake_parse_arguments(arg "WHOLE" "" "OPTIONS" ${ARGN})
  set(targets zv_host)
  if(arg_WHOLE)
    list(PREPEND targets zv_processor zv_controls)
  endif()
  zv_sources_of(sources ${targets})
  add_library(${name} OBJECT ${sources})
  get_target_property(host_dir zv_host SOURCE_DIR)
  get_target_property(processor_dir zv_processor SOURCE_DIR)
  get_target_property(controls_dir zv_controls SOURCE_DIR)
  # Pd's header first: the ordinary build's Pd header must not be found.
  target_include_directories(${name} PUBLIC ${ZV_MULTI_PD_INCLUDE_DIR} ${host_dir} ${processor_dir} ${controls_dir})
  target_compile_definitions(${name} PUBLIC PD_FLOATSIZE=${ZV_PD_FLOATSIZE} PDINSTANCE PDTHREADS)
  target_compile_options(${name} PRIVATE -Wno-psabi ${arg_OPTIONS})
endfunction()

if(NOT ZV_MULTI_INSTANCE OR WIN32 OR NOT TARGET zv_host)
  return()
endif()
if(NOT ZV_MULTI_PD_INCLUDE_DIR)
  zv_libpd_form(_zv_multi multi)
  if(_zv_multi)
    set(ZV_MULTI_PD_INCLUDE_DIR ${_zv_multi}/include/libpd)
  endif()
endif()
if(NOT EXISTS "${ZV_MULTI_PD_INCLUDE_DIR}/m_pd.h")
  message(FATAL_ERROR "ZV_MULTI_INSTANCE: no m_pd.h in ZV_MULTI_PD_INCLUDE_DIR (${ZV_MULTI_PD_INCLUDE_DIR})")
endif()

zv_multi_objects(zv_host_multi)

add_library(z_varmo_tilde_multi MODULE $<TARGET_OBJECTS:zv_host_multi>)
target_link_libraries(z_varmo_tilde_multi PRIVATE zv_processor zv_controls)
get_target_property(_zv_host_bin zv_host BINARY_DIR)
set_target_properties(z_varmo_tilde_multi PROPERTIES
    OUTPUT_NAME "z_varmo~"
    PREFIX ""
    SUFFIX "${ZV_PD_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${_zv_host_bin}/multi)

if(NOT APPLE AND CMAKE_OBJCOPY AND CMAKE_NM)
  add_library(z_varmo_tilde_multi_static STATIC
      $<TARGET_OBJECTS:zv_host_multi> $<TARGET_OBJECTS:zv_processor> $<TARGET_OBJECTS:zv_controls>)
  set_target_properties(z_varmo_tilde_multi_static PROPERTIES
      OUTPUT_NAME z_varmo_tilde_multi ARCHIVE_OUTPUT_DIRECTORY ${_zv_host_bin})
  zv_localize_archive(z_varmo_tilde_multi_static)
endif()

# Pd's precision and its file name extension for externals on the target
# platform.
#
# ZV_PD_FLOATSIZE 32 builds for Pd's usual single precision, under the names
# that Pd 0.51 and later load. 64 builds for Pd in double precision (t_float
# and t_sample are doubles; the processor still runs in floats), under the
# names that such a Pd looks for: NAME.linux-ARCH-64.so, NAME.windows-ARCH-64.dll.
set(ZV_PD_FLOATSIZE 32 CACHE STRING "Pd's float size to build for: 32 or 64")
set_property(CACHE ZV_PD_FLOATSIZE PROPERTY STRINGS 32 64)
if(NOT ZV_PD_FLOATSIZE MATCHES "^(32|64)$")
  message(FATAL_ERROR "ZV_PD_FLOATSIZE must be 32 or 64, not ${ZV_PD_FLOATSIZE}")
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(_zv_arch arm64)
  set(_zv_old .l_arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(_zv_arch armv7)
  set(_zv_old .l_arm)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_zv_arch i386)
  set(_zv_old .l_i386)
else()
  set(_zv_arch amd64)
  set(_zv_old .l_amd64)
endif()

if(WIN32)
  set(_zv_old .m_${_zv_arch})
  set(_zv_os windows)
  set(_zv_ext .dll)
elseif(APPLE)
  set(_zv_old .d_fat)
  set(_zv_os darwin)
  set(_zv_ext .so)
else()
  set(_zv_os linux)
  set(_zv_ext .so)
endif()

if(ZV_PD_FLOATSIZE EQUAL 64)
  set(ZV_PD_SUFFIX ".${_zv_os}-${_zv_arch}-64${_zv_ext}")
else()
  set(ZV_PD_SUFFIX "${_zv_old}")
endif()

# Makes the static library TARGET, once built, one object whose only global
# symbol is the setup routine (cmake/LocalizeArchive.cmake).
function(zv_localize_archive target)
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DARCHIVE=$<TARGET_FILE:${target}> -DKEEP=z_varmo_tilde_setup
              -DLINKER=${CMAKE_LINKER} -DOBJCOPY=${CMAKE_OBJCOPY} -DNM=${CMAKE_NM}
              -DAR=${CMAKE_AR} -DRANLIB=${CMAKE_RANLIB}
              -P ${PROJECT_SOURCE_DIR}/cmake/LocalizeArchive.cmake
      VERBATIM)
endfunction()

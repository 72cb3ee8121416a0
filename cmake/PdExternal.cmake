# Pd's precision and its file name extension for externals on the target
# platform.
#
# ZV_PD_FLOATSIZE 32 builds for Pd's usual single precision, under the names
# that Pd 0.51 and later load. 64 builds for Pd in double precision (t_float
# and t_sample are doubles; the processor still runs in floats), under the
# names that such a Pd looks for: NAME.linux-ARCH-64.so, NAME.windows-ARCH-64.dll.
#
# On macOS a file holds the code of one architecture (a slice), or, when the
# build joins slices (ZV_MACOS_OTHER_SLICES, see
# cmake/toolchains/universal-macos.cmake), of several: a universal file.
# ZV_PD_SUFFIX is then the universal file's name (.d_fat, or
# .darwin-fat-64.so in double precision), which no single slice may carry,
# and ZV_PD_SLICE_SUFFIX the name of this build's own slice.
set(ZV_PD_FLOATSIZE 32 CACHE STRING "Pd's float size to build for: 32 or 64")
set_property(CACHE ZV_PD_FLOATSIZE PROPERTY STRINGS 32 64)
if(NOT ZV_PD_FLOATSIZE MATCHES "^(32|64)$")
  message(FATAL_ERROR "ZV_PD_FLOATSIZE must be 32 or 64, not ${ZV_PD_FLOATSIZE}")
endif()

# The extension of a file for Pd on OS (linux, windows, darwin) and Pd's
# machine ARCH (amd64, i386, arm64, armv7; fat for a universal macOS file).
function(zv_pd_suffix var os arch floatsize)
  if(floatsize EQUAL 64)
    if(os STREQUAL windows)
      set(${var} ".${os}-${arch}-64.dll" PARENT_SCOPE)
    else()
      set(${var} ".${os}-${arch}-64.so" PARENT_SCOPE)
    endif()
  elseif(os STREQUAL windows)
    set(${var} ".m_${arch}" PARENT_SCOPE)
  elseif(os STREQUAL darwin)
    set(${var} ".d_${arch}" PARENT_SCOPE)
  elseif(arch STREQUAL armv7)
    set(${var} ".l_arm" PARENT_SCOPE)
  else()
    set(${var} ".l_${arch}" PARENT_SCOPE)
  endif()
endfunction()

# Pd's machine name of a CMake system processor and pointer size.
function(zv_pd_machine var processor pointer_size)
  if(processor MATCHES "^(aarch64|arm64|ARM64)$")
    set(${var} arm64 PARENT_SCOPE)
  elseif(processor MATCHES "^arm")
    set(${var} armv7 PARENT_SCOPE)
  elseif(pointer_size EQUAL 4)
    set(${var} i386 PARENT_SCOPE)
  else()
    set(${var} amd64 PARENT_SCOPE)
  endif()
endfunction()

if(WIN32)
  set(ZV_PD_OS windows)
elseif(APPLE)
  set(ZV_PD_OS darwin)
else()
  set(ZV_PD_OS linux)
endif()
zv_pd_machine(ZV_PD_MACHINE "${CMAKE_SYSTEM_PROCESSOR}" "${CMAKE_SIZEOF_VOID_P}")
zv_pd_suffix(ZV_PD_SUFFIX ${ZV_PD_OS} ${ZV_PD_MACHINE} ${ZV_PD_FLOATSIZE})
set(ZV_PD_SLICE_SUFFIX "${ZV_PD_SUFFIX}")
if(APPLE AND ZV_MACOS_OTHER_SLICES)
  zv_pd_suffix(ZV_PD_SUFFIX darwin fat ${ZV_PD_FLOATSIZE})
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

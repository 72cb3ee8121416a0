# `cmake --install` (and the Debian package, through it): the plug-in, its
# help patch and the README in one folder named after the object, under a
# folder that Pd searches, by default PREFIX/lib/pd/extra/z_varmo~/.
set(ZV_PD_EXTRA_DIR "lib/pd/extra" CACHE STRING
    "Folder under the install prefix that Pd searches for externals")
if(TARGET z_varmo_tilde)
  set(_zv_dest "${ZV_PD_EXTRA_DIR}/z_varmo~")
  install(TARGETS z_varmo_tilde LIBRARY DESTINATION "${_zv_dest}")
  install(FILES "${CMAKE_SOURCE_DIR}/pd/help/z_varmo~-help.pd" "${CMAKE_SOURCE_DIR}/README.md"
      DESTINATION "${_zv_dest}")
endif()

# `cmake --install` (and the Debian package, through it): the plug-in, its
# help patch, the library's meta patch (with this project's version), the
# README (README.md, and README.txt for Pd's Help Browser, which lists
# text files only) and the licence in one folder named after the object, under a folder
# that Pd searches, by default PREFIX/lib/pd/extra/z_varmo~/.
set(ZV_PD_EXTRA_DIR "lib/pd/extra" CACHE STRING
    "Folder under the install prefix that Pd searches for externals")
if(TARGET z_varmo_tilde)
  set(_zv_dest "${ZV_PD_EXTRA_DIR}/z_varmo~")
  install(TARGETS z_varmo_tilde LIBRARY DESTINATION "${_zv_dest}")
  configure_file("${CMAKE_SOURCE_DIR}/pd/help/z_varmo~-meta.pd.in" "${CMAKE_BINARY_DIR}/z_varmo~-meta.pd" @ONLY)
  install(FILES "${CMAKE_SOURCE_DIR}/pd/help/z_varmo~-help.pd" "${CMAKE_BINARY_DIR}/z_varmo~-meta.pd"
      "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/pd/help/README.txt"
      "${CMAKE_SOURCE_DIR}/LICENSE.txt"
      DESTINATION "${_zv_dest}")
endif()

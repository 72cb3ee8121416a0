# The web target (wasm32, cmake/toolchains/emscripten.cmake), beside the
# plug-in for wasm SIMD, host/libz_varmo_tilde.a:
#
#   host/libz_varmo_tilde_scalar.a    the plug-in without SIMD instructions, for a
#                                     runtime that lacks them
# with ZV_LIBPD_WASM_DIR, libpd compiled to wasm (include/libpd/, lib/libpd.a;
# `python3 scripts/zvrun up web-node` builds it into the host cache):
#   web/pd-batch.js, .wasm            Pd in batch mode for the web hosts (tests/web),
#   web/pd-batch-scalar.js, .wasm     with each library linked in
#   web/example.js                    docs/WEB.md's example (tests/web/example.c)
# with ZV_GTEST_SOURCE_DIR, GoogleTest's source:
#   tests/processor/*.js              the processor's unit tests, render_hash and
#                                     fmath_hash, and each again as *-scalar.js,
#                                     run by node (scripts/zvrun/web.py)
if(NOT EMSCRIPTEN)
  return()
endif()
enable_language(C)
set(ZV_LIBPD_WASM_DIR "" CACHE PATH "libpd compiled to wasm (include/libpd/z_libpd.h, lib/libpd.a)")

# NAME: the objects of TARGETS compiled again without SIMD instructions.
function(zv_scalar_objects name)
  zv_sources_of(sources ${ARGN})
  add_library(${name} OBJECT ${sources})
  foreach(t ${ARGN})
    get_target_property(dirs ${t} INCLUDE_DIRECTORIES)
    target_include_directories(${name} PUBLIC ${dirs})
  endforeach()
  target_compile_definitions(${name} PUBLIC PD_FLOATSIZE=${ZV_PD_FLOATSIZE})
  target_compile_options(${name} PRIVATE -mno-simd128 -Wno-psabi)
endfunction()
zv_scalar_objects(zv_processor_scalar zv_processor)
zv_scalar_objects(zv_plugin_scalar zv_controls zv_host)
target_include_directories(zv_plugin_scalar PUBLIC ${PROJECT_SOURCE_DIR}/processor)
add_library(z_varmo_tilde_scalar STATIC $<TARGET_OBJECTS:zv_plugin_scalar> $<TARGET_OBJECTS:zv_processor_scalar>)
set_target_properties(z_varmo_tilde_scalar PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host)

# What a program of the web hosts is linked with: a factory function
# (createPdBatch) that a page, a worker or node calls with the .wasm file's
# bytes (wasmBinary: the glue then fetches nothing), a fixed memory (growth
# would detach the views that an AudioWorklet holds on it), main run by
# callMain, and the file system the patches read and write.
set(ZV_WEB_LINK_OPTIONS -sMODULARIZE=1 -sENVIRONMENT=web,shell -sINVOKE_RUN=0
    -sEXPORTED_RUNTIME_METHODS=callMain,FS -sINITIAL_MEMORY=67108864 -sALLOW_MEMORY_GROWTH=0
    -sFORCE_FILESYSTEM=1)
if(ZV_LIBPD_WASM_DIR)
  foreach(f include/libpd/z_libpd.h lib/libpd.a)
    if(NOT EXISTS ${ZV_LIBPD_WASM_DIR}/${f})
      message(FATAL_ERROR "ZV_LIBPD_WASM_DIR: no ${f} in ${ZV_LIBPD_WASM_DIR}")
    endif()
  endforeach()
  add_library(zv_libpd_wasm STATIC IMPORTED)
  set_target_properties(zv_libpd_wasm PROPERTIES IMPORTED_LOCATION ${ZV_LIBPD_WASM_DIR}/lib/libpd.a
      INTERFACE_INCLUDE_DIRECTORIES ${ZV_LIBPD_WASM_DIR}/include/libpd)
  foreach(form "" _scalar)
    string(REPLACE "_" "-" suffix "${form}")
    add_executable(zv_pd_batch${form} ${PROJECT_SOURCE_DIR}/tests/web/pd_batch.c)
    target_link_libraries(zv_pd_batch${form} PRIVATE z_varmo_tilde${form} zv_libpd_wasm)
    target_link_options(zv_pd_batch${form} PRIVATE ${ZV_WEB_LINK_OPTIONS} -sEXPORT_NAME=createPdBatch)
    set_target_properties(zv_pd_batch${form} PROPERTIES OUTPUT_NAME pd-batch${suffix} LINKER_LANGUAGE CXX
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web)
  endforeach()

  # The page (web/): Pd with the plug-in for its AudioWorklet, the glue built
  # for a worklet (no fetch, no TextDecoder, no performance there: the wasm's
  # bytes come with the processor's options and compile at once), glue and
  # processor in one module file; the demo phrase, rendered by the batch Pd
  # from pd/examples/render-demo.pd; the page's own files. All in web/site/.
  set(_zv_site ${CMAKE_BINARY_DIR}/web/site)
  add_executable(zv_web_page ${PROJECT_SOURCE_DIR}/web/zv_web.c)
  target_link_libraries(zv_web_page PRIVATE z_varmo_tilde zv_libpd_wasm)
  target_link_options(zv_web_page PRIVATE -sMODULARIZE=1 -sEXPORT_NAME=createZvPd -sENVIRONMENT=web,shell
      -sWASM_ASYNC_COMPILATION=0 -sEXPORTED_RUNTIME_METHODS=HEAPF32 -sINITIAL_MEMORY=67108864
      -sALLOW_MEMORY_GROWTH=0 -sFILESYSTEM=1)
  set_target_properties(zv_web_page PROPERTIES OUTPUT_NAME pd-page LINKER_LANGUAGE CXX
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web)
  set(_zv_page_files index.html style.css app.js wav.js spectrogram.js)
  set(_zv_site_files)
  foreach(f ${_zv_page_files})
    configure_file(${PROJECT_SOURCE_DIR}/web/${f} ${_zv_site}/${f} COPYONLY)
  endforeach()
  add_custom_command(OUTPUT ${_zv_site}/worklet.js ${_zv_site}/z_varmo.wasm
      COMMAND ${CMAKE_COMMAND} -DOUT=${_zv_site}/worklet.js
              "-DPARTS=${PROJECT_SOURCE_DIR}/web/prelude.js|${CMAKE_BINARY_DIR}/web/pd-page.js|${PROJECT_SOURCE_DIR}/web/processor.js"
              -P ${PROJECT_SOURCE_DIR}/cmake/Concat.cmake
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/web/pd-page.wasm ${_zv_site}/z_varmo.wasm
      DEPENDS zv_web_page ${PROJECT_SOURCE_DIR}/web/prelude.js ${PROJECT_SOURCE_DIR}/web/processor.js
              ${PROJECT_SOURCE_DIR}/cmake/Concat.cmake
      VERBATIM)
  set(_zv_demo ${CMAKE_BINARY_DIR}/web/demo)
  add_custom_command(OUTPUT ${_zv_site}/demo.wav
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_zv_demo}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/pd/examples/render-demo.pd ${_zv_demo}/
      COMMAND ${CMAKE_COMMAND} -E chdir ${_zv_demo} ${CMAKE_CROSSCOMPILING_EMULATOR}
              ${PROJECT_SOURCE_DIR}/tests/web/pd-node.js ${CMAKE_BINARY_DIR}/web/pd-batch.js -r 44100 -open render-demo.pd
      COMMAND ${CMAKE_COMMAND} -E copy ${_zv_demo}/demo-input.wav ${_zv_site}/demo.wav
      DEPENDS zv_pd_batch ${PROJECT_SOURCE_DIR}/pd/examples/render-demo.pd ${PROJECT_SOURCE_DIR}/tests/web/pd-node.js
              ${PROJECT_SOURCE_DIR}/tests/web/pd-batch-run.js
      VERBATIM)
  # docs/WEB.md's example, for node: the .wasm inside the .js, which node then
  # need not fetch.
  add_executable(zv_web_example ${PROJECT_SOURCE_DIR}/tests/web/example.c)
  target_link_libraries(zv_web_example PRIVATE z_varmo_tilde zv_libpd_wasm)
  target_link_options(zv_web_example PRIVATE -sSINGLE_FILE=1)
  set_target_properties(zv_web_example PROPERTIES OUTPUT_NAME example LINKER_LANGUAGE CXX
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web)
  add_custom_target(zv_web_site ALL DEPENDS ${_zv_site}/worklet.js ${_zv_site}/z_varmo.wasm ${_zv_site}/demo.wav)
endif()

if(ZV_GTEST_SOURCE_DIR)
  # GoogleTest from its source, without threads; each test program one .js
  # file holding its wasm (node then fetches nothing), run by node.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZV_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
  set(_zv_tests ${PROJECT_SOURCE_DIR}/tests/processor)
  set(_zv_sources_test_processor ${_zv_tests}/test_z_varmo.cpp)
  set(_zv_sources_test_processor_equivalence ${_zv_tests}/test_equivalence.cpp ${_zv_tests}/test_phases.cpp)
  set(_zv_sources_render_hash ${PROJECT_SOURCE_DIR}/bench/render_hash.cpp)
  set(_zv_node -sSINGLE_FILE=1 -sENVIRONMENT=node -sINITIAL_MEMORY=67108864 -sALLOW_MEMORY_GROWTH=0 -sEXIT_RUNTIME=1)
  foreach(form "" _scalar)
    string(REPLACE "_" "-" suffix "${form}")
    if(form)
      set(processor $<TARGET_OBJECTS:zv_processor_scalar>)
      set(options -mno-simd128)
    else()
      set(processor $<TARGET_OBJECTS:zv_processor>)
      set(options "")
    endif()
    foreach(name test_processor test_processor_equivalence render_hash)
      set(sources ${_zv_sources_${name}})
      add_executable(zv_web_${name}${form} ${sources} ${processor})
      target_include_directories(zv_web_${name}${form} PRIVATE ${PROJECT_SOURCE_DIR}/processor ${_zv_tests})
      target_compile_options(zv_web_${name}${form} PRIVATE ${options})
      if(NOT name STREQUAL render_hash)
        target_link_libraries(zv_web_${name}${form} PRIVATE GTest::gtest_main)
      endif()
      target_link_options(zv_web_${name}${form} PRIVATE ${_zv_node})
      set_target_properties(zv_web_${name}${form} PROPERTIES OUTPUT_NAME ${name}${suffix}
          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/processor)
    endforeach()
    # The wasm side of the web build's benchmark (bench/run-web-bench.sh).
    add_executable(zv_web_compute${form} ${PROJECT_SOURCE_DIR}/bench/web_compute.cpp ${processor})
    target_include_directories(zv_web_compute${form} PRIVATE ${PROJECT_SOURCE_DIR}/processor)
    target_compile_options(zv_web_compute${form} PRIVATE ${options})
    target_link_options(zv_web_compute${form} PRIVATE ${_zv_node})
    set_target_properties(zv_web_compute${form} PROPERTIES OUTPUT_NAME web_compute${suffix}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    if(form)
      continue()
    endif()
    # fmath_hash hashes on several threads: its objects, the processor's
    # included, compiled for wasm's shared memory, its threads node's workers,
    # four started with the program (scripts/zvrun/web.py asks for no more);
    # the SIMD build's alone (the scalar one's render hash is compared).
    zv_sources_of(_zv_proc zv_processor)
    add_executable(zv_web_fmath_hash${form} ${_zv_tests}/fmath_hash.cpp ${_zv_proc})
    target_include_directories(zv_web_fmath_hash${form} PRIVATE ${PROJECT_SOURCE_DIR}/processor ${_zv_tests})
    target_compile_options(zv_web_fmath_hash${form} PRIVATE ${options} -pthread -Wno-psabi)
    target_link_options(zv_web_fmath_hash${form} PRIVATE ${_zv_node} -pthread -sPTHREAD_POOL_SIZE=4)
    set_target_properties(zv_web_fmath_hash${form} PROPERTIES OUTPUT_NAME fmath_hash${suffix}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/processor)
  endforeach()
endif()

# WebAssembly (wasm32) with Debian's Emscripten (package emscripten, which
# scripts/deps.sh need_web installs): its own CMake platform file, as
# emcmake passes it. The plug-in is built for wasm SIMD (-msimd128, with
# which the generic four-lane code becomes SIMD instructions); cmake/Web.cmake
# builds it once more without, as the scalar library.
find_file(ZV_EMSCRIPTEN_PLATFORM Emscripten.cmake
    PATHS /usr/share/emscripten/cmake/Modules/Platform /usr/lib/emscripten/cmake/Modules/Platform
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZV_EMSCRIPTEN_PLATFORM)
  message(FATAL_ERROR "Emscripten's CMake platform file not found: install emscripten (scripts/deps.sh need_web)")
endif()
include(${ZV_EMSCRIPTEN_PLATFORM})
set(CMAKE_CXX_FLAGS_INIT -msimd128)
set(CMAKE_C_FLAGS_INIT -msimd128)
# Emscripten's tools run on node; Debian's find Debian's node modules (acorn)
# only on NODE_PATH when the node on PATH is not Debian's own.
set(ZV_NODE_MODULES /usr/share/nodejs CACHE PATH "Folder of Debian's node modules, which Emscripten's tools need")
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${ZV_NODE_MODULES})
  set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${ZV_NODE_MODULES})
endforeach()

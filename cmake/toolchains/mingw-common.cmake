# What both Windows toolchains share; the including file sets ZV_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZV_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZV_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${ZV_TRIPLET}-windres)
# The C and C++ runtimes go into the DLL: Pd's folder has no libstdc++-6.dll.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# What every cross toolchain shares; the including file sets ZV_TRIPLET,
# CMAKE_SYSTEM_NAME and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_C_COMPILER ${ZV_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZV_TRIPLET}-g++)
# Pd's header from its own folder: /usr/include as a whole holds the build
# machine's C library headers, which must not shadow the target's.
set(ZV_PD_INCLUDE_DIR /usr/include/pd CACHE PATH "Folder holding Pd's m_pd.h")

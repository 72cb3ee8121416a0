#!/usr/bin/env bash
# Builds bench/render_hash.cpp with the processor for every target, runs each
# (ARM under qemu, Windows under wine) and compares the hashes of their audio;
# on x86-64 each build of the vector code that the CPU has, made by GCC and
# by clang, and arm64 by clang too.
#   bash bench/cross-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_base
need_cross
need_packages qemu-user-static wine clang
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=(-std=c++17 -O3 -Wall -Wextra -Wno-psabi -ffp-contract=off -Iprocessor -static)
sources=(bench/render_hash.cpp processor/z_varmo.cpp processor/lanes.cpp)

g++ "${flags[@]}" "${sources[@]}" -o "$out/x86_64"
clang++ "${flags[@]}" "${sources[@]}" -o "$out/x86_64-clang"
i686-linux-gnu-g++ "${flags[@]}" -msse2 -mfpmath=sse "${sources[@]}" -o "$out/i386"
aarch64-linux-gnu-g++ "${flags[@]}" "${sources[@]}" -o "$out/arm64"
# clang for arm64 (NEON), with the cross toolchain's libraries.
clang++ --target=aarch64-linux-gnu "${flags[@]}" "${sources[@]}" -o "$out/arm64-clang"
arm-linux-gnueabihf-g++ "${flags[@]}" "${sources[@]}" -o "$out/armhf"
# The Windows builds as processor/CMakeLists.txt makes them: the AVX2 builds
# with unaligned vector moves.
win=(-DZV_UNALIGNED_VECTOR_MOVES -Wa,-muse-unaligned-vector-move)
x86_64-w64-mingw32-g++ "${flags[@]}" "${win[@]}" "${sources[@]}" -o "$out/win64.exe"
i686-w64-mingw32-g++ "${flags[@]}" "${win[@]}" -msse2 -mfpmath=sse -mstackrealign "${sources[@]}" -o "$out/win32.exe"

{
    for build in avx2+fma avx2 baseline; do
        printf '%-21s %s\n' "x86-64 $build" "$("$out/x86_64" "$build")"
        printf '%-21s %s\n' "x86-64 clang $build" "$("$out/x86_64-clang" "$build")"
    done
    echo "i386            $("$out/i386")"
    echo "arm64           $(qemu-aarch64-static -cpu cortex-a72 "$out/arm64")"
    echo "arm64 clang     $(qemu-aarch64-static -cpu cortex-a72 "$out/arm64-clang")"
    echo "armhf           $(qemu-arm-static -cpu cortex-a7 "$out/armhf")"
    for build in avx2+fma avx2 baseline; do
        WINEDEBUG=-all wine "$out/win64.exe" $build >"$out/w64.txt" 2>/dev/null </dev/null || true
        WINEDEBUG=-all wine "$out/win32.exe" $build >"$out/w32.txt" 2>/dev/null </dev/null || true
        printf '%-21s %s\n' "windows x86-64 $build" "$(tr -d '\r' <"$out/w64.txt")"
        printf '%-21s %s\n' "windows i386 $build" "$(tr -d '\r' <"$out/w32.txt")"
    done
    wineserver -k 2>/dev/null || true
} | tee "$out/all"
if [ "$(awk '{ print $(NF - 5) }' "$out/all" | sort -u | wc -l)" -eq 1 ]; then
    echo "all targets give the same bits"
else
    echo "the targets differ" >&2
    exit 1
fi

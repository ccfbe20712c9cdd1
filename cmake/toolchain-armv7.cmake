# Cross build for 32-bit ARMv7 (hard float) with Debian's arm-linux-gnueabihf compiler. The
# target's libraries come from Debian multiarch (packages with the :armhf suffix), which puts them
# under /usr/lib/arm-linux-gnueabihf and their headers under /usr/include.
# Programs built here run on the build machine under qemu-arm (ctest uses it through
# CMAKE_CROSSCOMPILING_EMULATOR). scripts/test-armv7 installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ORVEX_CROSS_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${ORVEX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ORVEX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ORVEX_CROSS_TRIPLET})

# Libraries, headers and packages only for the target; programs (code generators, pkg-config)
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVEX_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ORVEX_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The programs run with the multiarch runtime (libc6:armhf, libstdc++6:armhf), whose loader is
# /lib/ld-linux-armhf.so.3. No -L prefix: the cross compiler's own copy of the C library is of
# another build than the multiarch one that the :armhf packages load, and mixing the two crashes.
find_program(ORVEX_QEMU_ARM qemu-arm)
if(ORVEX_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVEX_QEMU_ARM})
endif()

# Debian's modp_b64 development package cannot be installed for two architectures at once, so the
# target's runtime library is linked directly; its header is the same on every architecture.
set(ORVEX_CROSS_MODP_B64 /usr/lib/${ORVEX_CROSS_TRIPLET}/libmodpbase64.so.0)
if(NOT EXISTS /usr/lib/${ORVEX_CROSS_TRIPLET}/libmodpbase64.so AND EXISTS ${ORVEX_CROSS_MODP_B64})
  set(MODP_B64_LIBRARY ${ORVEX_CROSS_MODP_B64} CACHE FILEPATH "modp_b64 for the target")
endif()

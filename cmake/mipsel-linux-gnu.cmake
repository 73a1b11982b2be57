# The controller's CPU: MIPS32 little-endian, with Debian's cross compiler.
#
# The compiler brings the C and C++ runtimes for the target (/usr/mipsel-linux-gnu); the
# other libraries come from Debian's mipsel packages, unpacked into a sysroot by
# `scripts/setup --target mipsel` (PELMORA_MIPSEL_SYSROOT in the environment overrides where).
# Programs run under qemu-mipsel user emulation, and so do the processes they start, through
# the kernel's binfmt_misc entry that the same script registers.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

# MIPS32 has no 8-byte atomic instructions: GCC calls libatomic for std::atomic of 64-bit
# types. Linked only into what makes such calls, so pelmora.so does not need it.
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-Wl,--push-state,--as-needed,-latomic,--pop-state")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-Wl,--push-state,--as-needed,-latomic,--pop-state")

if(DEFINED ENV{PELMORA_MIPSEL_SYSROOT})
  set(PELMORA_MIPSEL_SYSROOT "$ENV{PELMORA_MIPSEL_SYSROOT}")
else()
  set(PELMORA_MIPSEL_SYSROOT /opt/pelmora/mipsel-sysroot)
endif()
if(NOT EXISTS "${PELMORA_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu")
  message(FATAL_ERROR "no mipsel sysroot at ${PELMORA_MIPSEL_SYSROOT}: run scripts/setup --target mipsel")
endif()

# Debian keeps architecture-specific headers in a multiarch folder; the linker needs the
# libraries that libraries depend on from the sysroot too.
string(APPEND CMAKE_C_FLAGS_INIT " -idirafter ${PELMORA_MIPSEL_SYSROOT}/usr/include/mipsel-linux-gnu")
string(APPEND CMAKE_CXX_FLAGS_INIT " -idirafter ${PELMORA_MIPSEL_SYSROOT}/usr/include/mipsel-linux-gnu")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -Wl,-rpath-link,${PELMORA_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu")
endforeach()

# Libraries, headers and package files only from the target's side; programs from the host.
set(CMAKE_FIND_ROOT_PATH "${PELMORA_MIPSEL_SYSROOT}" /usr/mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, reading only the target's .pc files, with paths moved into the sysroot.
set(ENV{PKG_CONFIG_LIBDIR}
    "${PELMORA_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${PELMORA_MIPSEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${PELMORA_MIPSEL_SYSROOT}")

# The sysroot doubles as qemu's root for the target's files: its /lib leads to the cross
# compiler's C library and its /usr/lib to the unpacked packages. Passed in the environment
# so that children started through binfmt_misc find the same root.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "QEMU_LD_PREFIX=${PELMORA_MIPSEL_SYSROOT}" /usr/bin/qemu-mipsel)

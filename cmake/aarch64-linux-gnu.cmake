# Cross-builds for arm64 with Debian's cross toolchain (g++-aarch64-linux-gnu)
# against the arm64 Qt packages installed beside the build machine's own
# (multiarch). Built programs run under qemu's user-mode emulation, which
# finds the arm64 loader and libraries at their multiarch places, started
# through tools/run-emulated so that they can start child processes.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
get_filename_component(_locker_tools "${CMAKE_CURRENT_LIST_DIR}/../tools" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_locker_tools}/run-emulated" qemu-aarch64)
# pkg-config reads the arm64 packages' files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)

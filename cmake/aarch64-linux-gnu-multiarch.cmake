# The ARM64 cross build of the whole program (window, terminal, recorder) against Debian's arm64
# libraries installed beside the build host's with multiarch (dpkg --add-architecture arm64):
# SDL2, libpng, FFmpeg and libchafa in /usr/lib/aarch64-linux-gnu, their headers in /usr/include.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH /)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config reads the arm64 libraries' records alone.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The arm64 C library is installed too: qemu finds its loader where an ARM64 machine has it.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

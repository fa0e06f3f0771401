# The 32-bit x86 build on an x86-64 Debian machine: the native compiler with
# -m32 (g++-multilib) and the i386 libraries installed beside the native ones
# (scripts/setup.sh). Its programs run here through the emulator that
# setup.sh registers with binfmt_misc, so tests need no wrapper.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")

set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")

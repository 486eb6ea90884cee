# A DOS program: a real-mode .COM file for any 386 or later, from the host's
# own GCC and GNU ld. -m16 makes 32-bit code that runs in real mode (every
# 32-bit operand and address carries a size prefix); the linker script
# src/dos/com.ld lays the program out as a .COM image. There is no C or C++
# library for it: src/dos/ holds the start-up code and the two C functions
# the compiler may call.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(LATTICE_COUNTER_DOS TRUE)

set(CMAKE_CXX_COMPILER g++)

# Freestanding: no exceptions or RTTI (nothing in the program uses them, and
# they would need the C++ runtime), no stack protector or unwind tables (they
# would need the C library), absolute addresses (a .COM file is loaded at a
# fixed offset), and each function and object in a section of its own, so
# that the linker drops what the program never calls.
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie -Wl,--gc-sections")

# Only objects and static libraries can be made without the program's own
# start-up code and linker script, so that is what CMake's checks build.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# QVX.EXE: the program for a real 386 under DOS, from the same sources as the virtual PC's
# build, with platform/dos in place of the virtual PC. The top-level list includes this file
# instead of the virtual PC, the hosts and the tests when QVX_DOS is on (make dos).
#
#   QVX.EXE      the release build
#   QVXTEST.EXE  the same with the test hooks: scripted keys and captures to drive C:
#                (platform/dos/hooks.h)
#
# Every C++ object goes through cmake/dos-compile (the address-size prefixes) and must pass
# cmake/check-dos-objects before the link.
set(QVX_DOS_FLAGS
  -m16 -march=i386 -Os -g0 -ffreestanding -fno-exceptions -fno-rtti -mgeneral-regs-only
  -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
  -fno-stack-protector -ffunction-sections -fdata-sections -mpreferred-stack-boundary=2
  -fomit-frame-pointer -DQVX_DOS_INLINE_OUT=1)

function(qvx_dos_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${QVX_GENERATED_DIR})
  target_compile_options(${name} PRIVATE ${QVX_DOS_FLAGS})
  set_target_properties(${name} PROPERTIES
    CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/dos-compile)
endfunction()

file(GLOB dos_program_sources CONFIGURE_DEPENDS
  player/*.cpp player/cards/*.cpp intro/*.cpp intro/setup/*.cpp intro/show/*.cpp assets/*.cpp)
qvx_dos_objects(qvx_dos_program ${dos_program_sources} ${QVX_ASSET_SOURCES}
  ${QVX_PLAYER_GENERATED} host/dos/dos_main.cpp)
qvx_dos_objects(qvx_dos_platform platform/dos/platform_dos.cpp)
qvx_dos_objects(qvx_dos_platform_hooks platform/dos/platform_dos.cpp platform/dos/hooks.cpp)
target_compile_definitions(qvx_dos_platform_hooks PRIVATE QVX_DOS_HOOKS=1)
target_compile_definitions(qvx_dos_program PRIVATE QVX_VERSION="${PROJECT_VERSION}"
  QVX_MIXER_DIRECT_RUNS=0)
# The mixer runs in the Sound Blaster's interrupt, 400 frames a tick: it alone is built for
# speed (its loops unrolled), at about 10 KiB of code. See docs/dos.md, "The cost on a 386".
set_source_files_properties(player/mixer.cpp TARGET_DIRECTORY qvx_dos_program
  PROPERTIES COMPILE_OPTIONS -O2)
set_source_files_properties(player/replayer.cpp player/cards/gus_driver.cpp
  TARGET_DIRECTORY qvx_dos_program PROPERTIES COMPILE_OPTIONS -O2)

set(dos_start ${CMAKE_BINARY_DIR}/start.o)
add_custom_command(
  OUTPUT ${dos_start}
  COMMAND ${CMAKE_CXX_COMPILER} -m16 -c ${CMAKE_SOURCE_DIR}/platform/dos/start.S -o ${dos_start}
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/dos/start.S
  COMMENT "Assembling the DOS entry stub")

# qvx_dos_exe(FILE PLATFORM_TARGET): links the program with one of the two platforms.
function(qvx_dos_exe file platform)
  set(objects $<TARGET_OBJECTS:qvx_dos_program> $<TARGET_OBJECTS:${platform}>)
  set(script ${CMAKE_SOURCE_DIR}/platform/dos/qvx.ld)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${file}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-dos-objects ${objects}
    COMMAND ld -m elf_i386 -T ${script} --gc-sections -Map ${CMAKE_BINARY_DIR}/${file}.map
            -o ${CMAKE_BINARY_DIR}/${file} ${dos_start} ${objects}
    DEPENDS ${dos_start} ${script} ${CMAKE_SOURCE_DIR}/cmake/check-dos-objects
            qvx_dos_program ${platform} ${objects}
    COMMAND_EXPAND_LISTS
    COMMENT "Checking the addressing and linking ${file}")
endfunction()
qvx_dos_exe(QVX.EXE qvx_dos_platform)
qvx_dos_exe(QVXTEST.EXE qvx_dos_platform_hooks)
add_custom_target(qvx_dos_exes ALL DEPENDS ${CMAKE_BINARY_DIR}/QVX.EXE ${CMAKE_BINARY_DIR}/QVXTEST.EXE)

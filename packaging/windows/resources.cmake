# The Windows program's resources, compiled with MinGW's windres and linked into korvane.exe: the
# icon, made from packaging/korvane.png at build time; the version information, from the project's
# version and LICENSE's copyright line; the application manifest. A release build also keeps the
# debug symbols in korvane.debug beside the program and strips them from korvane.exe.
# Included by the top-level CMakeLists.txt in a Windows build.
enable_language(RC)
include(${PROJECT_SOURCE_DIR}/cmake/license.cmake)
korvane_read_license(KORVANE_COPYRIGHT KORVANE_COPYRIGHT_HOLDER license_text)

set(KORVANE_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KORVANE_ICON ${CMAKE_BINARY_DIR}/generated/korvane.ico)
set(KORVANE_MANIFEST ${CMAKE_BINARY_DIR}/generated/korvane.exe.manifest)
set(KORVANE_RC ${CMAKE_BINARY_DIR}/generated/korvane.rc)
# The icon's sizes in pixels: 16 (title bar, small icons), 24 (small icons at 150 %), 32 (taskbar,
# desktop), 48 (Explorer's medium icons), 64 (medium icons at 125 % and over), 256 (large and extra
# large icons; stored as PNG, as Windows expects).
set(KORVANE_ICON_SIZES 16 24 32 48 64 256)

find_program(KORVANE_CONVERT convert REQUIRED)  # imagemagick
find_program(KORVANE_ICOTOOL icotool REQUIRED)  # icoutils
add_custom_command(
  OUTPUT ${KORVANE_ICON}
  COMMAND ${CMAKE_COMMAND} -DCONVERT=${KORVANE_CONVERT} -DICOTOOL=${KORVANE_ICOTOOL}
          -DINPUT=${PROJECT_SOURCE_DIR}/packaging/korvane.png -DOUTPUT=${KORVANE_ICON}
          "-DSIZES=${KORVANE_ICON_SIZES}" -P ${KORVANE_WINDOWS_DIR}/icon.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/korvane.png ${KORVANE_WINDOWS_DIR}/icon.cmake
  COMMENT "Making the Windows icon"
  VERBATIM)

# Version numbers as the version resource writes them: four numbers, the last one 0.
set(KORVANE_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(KORVANE_VERSION_QUAD
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
configure_file(${KORVANE_WINDOWS_DIR}/korvane.exe.manifest ${KORVANE_MANIFEST} @ONLY)
configure_file(${KORVANE_WINDOWS_DIR}/korvane.rc.in ${KORVANE_RC} @ONLY)
# windres does not report the files a resource script names, so the build is told.
set_source_files_properties(${KORVANE_RC} PROPERTIES
                            OBJECT_DEPENDS "${KORVANE_ICON};${KORVANE_MANIFEST}")
target_sources(korvane PRIVATE ${KORVANE_RC})

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  # The static runtime libraries bring about 1.6 MB of debug sections along. They go into
  # korvane.debug, which the release archive leaves out; korvane.exe names it for a debugger.
  add_custom_command(TARGET korvane POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:korvane> ${CMAKE_BINARY_DIR}/korvane.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:korvane>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${CMAKE_BINARY_DIR}/korvane.debug $<TARGET_FILE:korvane>
    COMMENT "Stripping korvane.exe, its debug symbols kept in korvane.debug"
    VERBATIM)
endif()

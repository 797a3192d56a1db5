# korvane_read_license(<copyright-var> <holder-var> <text-var>): from LICENSE, the text after
# "Copyright (c) " on its copyright line (years and holder), the holder alone, and the MIT
# licence's text from "Permission is hereby granted" on. The Debian copyright file and the
# Windows version information take them from here.
function(korvane_read_license copyright_var holder_var text_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
    message(FATAL_ERROR "LICENSE has no copyright line")
  endif()
  set(copyright "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^[0-9, -]+" "" holder "${copyright}")
  string(FIND "${license}" "Permission is hereby granted" text_at)
  if(text_at EQUAL -1)
    message(FATAL_ERROR "LICENSE does not hold the MIT licence's text")
  endif()
  string(SUBSTRING "${license}" ${text_at} -1 text)
  string(STRIP "${text}" text)
  set(${copyright_var} "${copyright}" PARENT_SCOPE)
  set(${holder_var} "${holder}" PARENT_SCOPE)
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# Makes the Windows icon OUTPUT (.ico) from the square PNG INPUT at each of SIZES pixels, with
# ImageMagick's CONVERT scaling and icoutils' ICOTOOL assembling: sizes up to 48 as bitmaps, which
# every Windows version reads, larger ones as PNG.
# Usage: cmake -DCONVERT=convert -DICOTOOL=icotool -DINPUT=in.png -DOUTPUT=out.ico
#              "-DSIZES=16;32;256" -P icon.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var CONVERT ICOTOOL INPUT OUTPUT SIZES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "icon.cmake: ${var} is not set")
  endif()
endforeach()

set(work ${OUTPUT}.sizes)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(args "")
foreach(size ${SIZES})
  set(png ${work}/${size}.png)
  # No time stamp chunks: the same picture gives the same bytes.
  execute_process(
    COMMAND ${CONVERT} ${INPUT} -filter Lanczos -resize ${size}x${size} -strip
            -define png:exclude-chunks=date,time PNG32:${png}
    COMMAND_ERROR_IS_FATAL ANY)
  if(size GREATER 48)
    list(APPEND args --raw=${png})
  else()
    list(APPEND args ${png})
  endif()
endforeach()
execute_process(COMMAND ${ICOTOOL} --create --output=${OUTPUT} ${args} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${work})

# Compresses a file as Debian expects of manual pages and changelogs: best compression, and no
# name or time stamp in the header, so that the same input always gives the same bytes.
# Usage: cmake -DGZIP=/bin/gzip -DINPUT=file -DOUTPUT=file.gz -P gzip.cmake
execute_process(COMMAND "${GZIP}" -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}.tmp"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "gzip.cmake: compressing ${INPUT} failed: ${status}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

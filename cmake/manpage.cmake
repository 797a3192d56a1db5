# Makes a manual page from its template and sections of README.md, so that the page and the README
# state the controls, settings, files and exit statuses in one place. Each @README_<NAME>@ in the
# template becomes the README section headed "## <Name>" (spaces in NAME written as _), turned
# from Markdown into man macros; @README_INTRO@ is the text between the title and the first
# section. @PROJECT_VERSION@ and @RELEASE_DATE@ are substituted too.
# Usage: cmake -DREADME=README.md -DTEMPLATE=page.in -DOUTPUT=page -DPROJECT_VERSION=x.y.z
#              -DRELEASE_DATE=YYYY-MM-DD -P manpage.cmake
#
# The Markdown understood is what those sections use: paragraphs, "- " lists, tables (the first
# column becomes the tag of an indented paragraph, the middle columns a parenthesis after it, the
# last column its text), `code`, **bold**, [links](...), images (left out) and the em dash.
# Anything else, such as a code block, stops the build with a message naming the section.

cmake_minimum_required(VERSION 3.25)

foreach(var README TEMPLATE OUTPUT PROJECT_VERSION RELEASE_DATE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage.cmake: ${var} is not set")
  endif()
endforeach()

# Semicolons and brackets are list syntax in CMake; they stand in for themselves as control
# characters while the text is split and joined, and come back on output.
string(ASCII 1 SEMI)
string(ASCII 2 OPEN)
string(ASCII 3 CLOSE)

# Sets HEAD to the text before the first DELIMITER and REST to the text after it, and FOUND to
# whether there was one (if not, HEAD and REST are left alone).
function(split_once text delimiter head rest found)
  string(FIND "${text}" "${delimiter}" at)
  if(at EQUAL -1)
    set(${found} FALSE PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${delimiter}" length)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${text}" 0 ${at} before)
  string(SUBSTRING "${text}" ${after} -1 remainder)
  set(${head} "${before}" PARENT_SCOPE)
  set(${rest} "${remainder}" PARENT_SCOPE)
  set(${found} TRUE PARENT_SCOPE)
endfunction()

# Escapes text for a roff text line: backslashes, code spans in bold (their hyphens as real
# minus signs, so that names and commands copy as typed), bold, links reduced to their text,
# and a protected leading dot or apostrophe, which would otherwise start a request.
function(roff_inline text out)
  string(REPLACE "\\" "\\e" text "${text}")
  set(result "")
  while(TRUE)
    split_once("${text}" "`" before rest found)
    if(NOT found)
      break()
    endif()
    split_once("${rest}" "`" code text found)
    if(NOT found)
      message(FATAL_ERROR "manpage.cmake: unclosed code span in: ${before}`${rest}")
    endif()
    string(REPLACE "-" "\\-" code "${code}")
    string(APPEND result "${before}\\fB${code}\\fR")
  endwhile()
  string(APPEND result "${text}")
  string(REGEX REPLACE "\\*\\*([^*]+)\\*\\*" "\\\\fB\\1\\\\fR" result "${result}")
  string(REGEX REPLACE "${OPEN}([^${CLOSE}]*)${CLOSE}\\([^)]*\\)" "\\1" result "${result}")
  string(REPLACE "—" "\\(em" result "${result}")
  if(result MATCHES "^[.']")
    set(result "\\&${result}")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Turns one section's Markdown into man macros.
function(roff_section name markdown out)
  set(roff "")
  set(block "")      # text of the paragraph or list item being gathered
  set(block_kind "") # "para", "item" or "" between blocks
  set(headers "")    # the current table's header cells, empty outside a table
  string(APPEND markdown "\n")
  while(TRUE)
    split_once("${markdown}" "\n" line markdown found)
    if(NOT found)
      break()
    endif()

    # A line that starts a new block, or ends the text, finishes the block being gathered.
    set(continues FALSE)
    if(block_kind STREQUAL "para" AND NOT line STREQUAL "" AND NOT line MATCHES "^(- |\\|)")
      set(continues TRUE)
    elseif(block_kind STREQUAL "item" AND line MATCHES "^ +[^ ]")
      set(continues TRUE)
    endif()
    if(continues)
      string(STRIP "${line}" line)
      string(APPEND block " ${line}")
      continue()
    endif()
    if(NOT block_kind STREQUAL "")
      roff_inline("${block}" text)
      if(block_kind STREQUAL "item")
        string(APPEND roff ".IP \\(bu 2\n${text}\n")
      elseif(roff STREQUAL "")
        string(APPEND roff "${text}\n")
      else()
        string(APPEND roff ".PP\n${text}\n")
      endif()
      set(block_kind "")
    endif()

    if(line STREQUAL "")
      set(headers "")
    elseif(line MATCHES "^!${OPEN}")
      # An image has no place in a manual page.
    elseif(line MATCHES "^\\|")
      string(REGEX REPLACE "^\\| *(.*[^ ]) *\\|$" "\\1" cells "${line}")
      string(REGEX REPLACE " *\\| *" ";" cells "${cells}")
      if(headers STREQUAL "")
        set(headers "${cells}")
      elseif(NOT line MATCHES "^[|: -]+$")
        list(LENGTH headers columns)
        list(LENGTH cells count)
        if(NOT count EQUAL columns OR columns LESS 2)
          message(FATAL_ERROR "manpage.cmake: section ${name}: table row of ${count} cells "
                              "under ${columns} headers: ${line}")
        endif()
        list(GET cells 0 tag)
        string(REPLACE "`" "" tag "${tag}")
        roff_inline("${tag}" tag)
        set(details "")
        math(EXPR last "${columns} - 1")
        if(last GREATER 1)
          math(EXPR last_detail "${last} - 1")
          foreach(i RANGE 1 ${last_detail})
            list(GET headers ${i} header)
            list(GET cells ${i} value)
            string(TOLOWER "${header}" header)
            list(APPEND details "${header} ${value}")
          endforeach()
          list(JOIN details ", " details)
          roff_inline("${details}" details)
          set(details " (${details})")
        endif()
        list(GET cells ${last} body)
        roff_inline("${body}" body)
        string(APPEND roff ".TP\n\\fB${tag}\\fR${details}\n${body}\n")
      endif()
    elseif(line MATCHES "^```")
      message(FATAL_ERROR "manpage.cmake: section ${name}: code blocks are not supported")
    elseif(line MATCHES "^- ")
      string(SUBSTRING "${line}" 2 -1 block)
      set(block_kind "item")
    else()
      set(block "${line}")
      set(block_kind "para")
    endif()
  endwhile()
  # The template puts each section on lines of its own; a blank line would be a blank output line.
  string(REGEX REPLACE "\n+$" "" roff "${roff}")
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

file(READ "${README}" readme)
string(REPLACE ";" "${SEMI}" readme "${readme}")
string(REPLACE "[" "${OPEN}" readme "${readme}")
string(REPLACE "]" "${CLOSE}" readme "${readme}")
file(READ "${TEMPLATE}" template)

# The introduction: after the "# " title line, up to the first section.
if(NOT readme MATCHES "^# [^\n]*\n")
  message(FATAL_ERROR "manpage.cmake: ${README} does not start with a title line")
endif()
string(LENGTH "${CMAKE_MATCH_0}" title_length)
string(SUBSTRING "${readme}" ${title_length} -1 body)
string(FIND "${body}" "\n## " intro_end)
string(SUBSTRING "${body}" 0 ${intro_end} intro)
roff_section("introduction" "${intro}" README_INTRO)

string(REGEX MATCHALL "@README_[A-Z_]+@" wanted "${template}")
list(REMOVE_DUPLICATES wanted)
list(REMOVE_ITEM wanted "@README_INTRO@")
foreach(placeholder ${wanted})
  string(REGEX REPLACE "^@README_(.*)@$" "\\1" var "${placeholder}")
  # README_EXIT_STATUS stands for "## Exit status".
  string(REPLACE "_" " " heading "${var}")
  string(TOLOWER "${heading}" heading)
  string(SUBSTRING "${heading}" 0 1 first)
  string(SUBSTRING "${heading}" 1 -1 others)
  string(TOUPPER "${first}" first)
  set(heading "${first}${others}")
  string(FIND "${readme}" "\n## ${heading}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "manpage.cmake: ${README} has no section \"## ${heading}\"")
  endif()
  string(LENGTH "\n## ${heading}\n" heading_length)
  math(EXPR at "${at} + ${heading_length}")
  string(SUBSTRING "${readme}" ${at} -1 section)
  string(FIND "${section}" "\n#" section_end)
  string(SUBSTRING "${section}" 0 ${section_end} section)
  roff_section("${heading}" "${section}" README_${var})
endforeach()

string(CONFIGURE "${template}" page @ONLY)
string(REPLACE "${SEMI}" ";" page "${page}")
string(REPLACE "${OPEN}" "[" page "${page}")
string(REPLACE "${CLOSE}" "]" page "${page}")
file(WRITE "${OUTPUT}" "${page}")

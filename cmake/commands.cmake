# Reads the one list of test commands (src/commands/commands.def) and writes
# what is generated from it. Included by the build, or run as a script:
#   cmake -DCOMMANDS=<commands.def> -DNUMBERS=<out.h> -P cmake/commands.cmake
# writes only the command numbers header (for builds outside CMake, such as
# a kernel module's).

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # Run as a script, it has no project to take its policies from.
  cmake_minimum_required(VERSION 3.25)
endif()

# tarvo_read_commands(<file>) sets, in the caller's scope and in table order:
#   TARVO_COMMAND_WORDS, TARVO_COMMAND_NUMBERS, TARVO_COMMAND_BUILDERS: lists;
#   TARVO_COMMAND_SYNOPSIS_<word>, TARVO_COMMAND_HELP_<word>: the texts as C
#   string literals with their quotes, or empty for NULL.
# Stops the configure with the line at fault when an entry is malformed, or
# a word or number is taken twice.
function(tarvo_read_commands file)
  set(text "\"([^\"\\\\]|\\\\.)*\"")
  set(entry "^TARVO_COMMAND\\(([a-z][a-z0-9_]*), (NULL|${text}), (NULL|${text}), ([0-9]+), ([a-z_][a-z0-9_]*)\\)$")
  file(STRINGS "${file}" lines)
  set(words "")
  set(numbers "")
  set(builders "")
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(NOT line MATCHES "^TARVO_COMMAND")
      continue()
    endif()
    if(NOT line MATCHES "${entry}")
      message(FATAL_ERROR "${file}:${n}: not an entry of the form "
        "TARVO_COMMAND(word, synopsis or NULL, help or NULL, number, builder) on one line:\n  ${line}")
    endif()
    set(word "${CMAKE_MATCH_1}")
    set(synopsis "${CMAKE_MATCH_2}")
    set(help "${CMAKE_MATCH_4}")
    set(number "${CMAKE_MATCH_6}")
    set(builder "${CMAKE_MATCH_7}")
    if(word IN_LIST words OR word STREQUAL "set" OR word STREQUAL "get")
      message(FATAL_ERROR "${file}:${n}: the word ${word} is taken")
    endif()
    if(number IN_LIST numbers OR number EQUAL 0 OR number GREATER 2147483647)
      message(FATAL_ERROR "${file}:${n}: the command number ${number} is taken or out of range")
    endif()
    foreach(t synopsis help)
      if(${t} STREQUAL "NULL")
        set(${t} "")
      endif()
    endforeach()
    list(APPEND words "${word}")
    list(APPEND numbers "${number}")
    list(APPEND builders "${builder}")
    set(TARVO_COMMAND_SYNOPSIS_${word} "${synopsis}" PARENT_SCOPE)
    set(TARVO_COMMAND_HELP_${word} "${help}" PARENT_SCOPE)
  endforeach()
  set(TARVO_COMMAND_WORDS "${words}" PARENT_SCOPE)
  set(TARVO_COMMAND_NUMBERS "${numbers}" PARENT_SCOPE)
  set(TARVO_COMMAND_BUILDERS "${builders}" PARENT_SCOPE)
endfunction()

# tarvo_command_text(<literal> <var>): the text of a C string literal as read
# by tarvo_read_commands (empty stays empty). Knows the escapes that the list
# may use: \n, \t, \" and \\.
function(tarvo_command_text literal var)
  if(literal STREQUAL "")
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" t "${literal}")
  # Escaped backslashes first stand aside, so that "\\n" stays a backslash and n.
  string(REPLACE "\\\\" "<backslash>" t "${t}")
  string(REGEX MATCHALL "\\\\.?" escapes "${t}")
  foreach(e IN LISTS escapes)
    if(NOT e MATCHES "^\\\\[nt\"]$")
      message(FATAL_ERROR "the command list uses the escape ${e}, which only the C compiler knows: ${literal}")
    endif()
  endforeach()
  string(REPLACE "\\n" "\n" t "${t}")
  string(REPLACE "\\t" "\t" t "${t}")
  string(REPLACE "\\\"" "\"" t "${t}")
  string(REPLACE "<backslash>" "\\" t "${t}")
  set(${var} "${t}" PARENT_SCOPE)
endfunction()

# tarvo_write_command_numbers(<file> <out.h>): a C header with the count of
# commands and one TARVO_CMD_<WORD> constant per command number.
function(tarvo_write_command_numbers file out)
  tarvo_read_commands("${file}")
  list(LENGTH TARVO_COMMAND_WORDS count)
  set(body "/* Generated from the command list by cmake/commands.cmake; do not edit. */\n")
  string(APPEND body "#ifndef TARVO_COMMAND_NUMBERS_H\n#define TARVO_COMMAND_NUMBERS_H\n\n")
  string(APPEND body "/* The number of test commands, not counting the marker rows. */\n")
  string(APPEND body "#define TARVO_COMMAND_COUNT ${count}\n\n/* The test command numbers. */\nenum tarvo_command_number {\n")
  foreach(word number IN ZIP_LISTS TARVO_COMMAND_WORDS TARVO_COMMAND_NUMBERS)
    string(TOUPPER "${word}" upper)
    string(APPEND body "  TARVO_CMD_${upper} = ${number},\n")
  endforeach()
  string(APPEND body "};\n\n#endif\n")
  # Rewritten only when it changes, so that nothing rebuilds for nothing.
  file(CONFIGURE OUTPUT "${out}" CONTENT "${body}")
endfunction()

# tarvo_write_version_script(<file> <template> <out>): the library's version
# script, with one exported row name per command and the marker rows.
function(tarvo_write_version_script file template out)
  tarvo_read_commands("${file}")
  set(rows "")
  foreach(word IN LISTS TARVO_COMMAND_WORDS ITEMS set get)
    string(APPEND rows "    __section_${word};\n")
  endforeach()
  set(TARVO_EXPORTED_ROWS "${rows}")
  configure_file("${template}" "${out}" @ONLY)
endfunction()

# tarvo_add_generated(<out> <template> <exit statuses>): a rule that writes
# <out> at build time from <template> with cmake/generate.cmake (the command
# list, the table of exit statuses and the build's settings), and a target
# that builds it with everything.
function(tarvo_add_generated out template statuses)
  set(settings "")
  foreach(v PROJECT_VERSION TARVO_TOOL_NAME TARVO_RESULT_LOG TARVO_GENL_FAMILY TARVO_TIMEOUT_MS
            TARVO_SOCKET TARVO_LIBRARY TARVO_SECRET_FILE)
    list(APPEND settings "-D${v}=${${v}}")
  endforeach()
  set(list "${PROJECT_SOURCE_DIR}/src/commands/commands.def")
  set(exits "${PROJECT_SOURCE_DIR}/protocol/exit_statuses.def")
  set(script "${PROJECT_SOURCE_DIR}/cmake/generate.cmake")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DCOMMANDS=${list} -DEXIT_TABLE=${exits} "-DEXIT_STATUSES=${statuses}"
            -DTEMPLATE=${template} -DOUT=${out} "-DTARVO_VERSION=${PROJECT_VERSION}" ${settings} -P "${script}"
    DEPENDS "${template}" "${list}" "${exits}" "${script}" "${PROJECT_SOURCE_DIR}/cmake/commands.cmake"
    COMMENT "Generating ${out}" VERBATIM)
  string(MD5 target "${out}")
  add_custom_target(generate_${target} ALL DEPENDS "${out}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT COMMANDS OR NOT NUMBERS)
    message(FATAL_ERROR "usage: cmake -DCOMMANDS=<commands.def> -DNUMBERS=<out.h> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  tarvo_write_command_numbers("${COMMANDS}" "${NUMBERS}")
endif()

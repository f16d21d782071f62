# Writes a text generated from the one list of test commands and the list of
# exit statuses: a manual page or a shell completion. Run at build
# time:
#   cmake -DCOMMANDS=<commands.def> -DEXIT_TABLE=<exit_statuses.def>
#         -DEXIT_STATUSES=<n,n,...> -DTEMPLATE=<in> -DOUT=<out>
#         [-D<setting>=<value>...] -P cmake/generate.cmake
# The template may use, besides the settings given:
#   @TARVO_MAN_COMMANDS@      the commands as a manual page's tagged paragraphs
#   @TARVO_MAN_EXIT_STATUS@   the statuses EXIT_STATUSES with their meanings
#   @TARVO_COMMAND_WORD_LIST@ the command words, separated by blanks
#   @TARVO_REGISTER_SPACES@   the register-space words of the commands whose
#                             first argument is one of them (<mac/phy0/...>)
#   @TARVO_REGISTER_COMMANDS@ those commands, separated by blanks

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/commands.cmake")

# Text for roff: backslashes and hyphens as roff writes them, and no line
# taken for a request.
function(tarvo_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(v COMMANDS EXIT_TABLE TEMPLATE OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "generate.cmake: -D${v}=... is needed")
  endif()
endforeach()

tarvo_read_commands("${COMMANDS}")
string(REPLACE "," ";" EXIT_STATUSES "${EXIT_STATUSES}")

set(TARVO_MAN_COMMANDS "")
set(TARVO_REGISTER_SPACES "")
set(TARVO_REGISTER_COMMANDS "")
foreach(word IN LISTS TARVO_COMMAND_WORDS)
  tarvo_command_text("${TARVO_COMMAND_SYNOPSIS_${word}}" synopsis)
  tarvo_command_text("${TARVO_COMMAND_HELP_${word}}" help)
  tarvo_roff("${word}" roff_word)
  string(APPEND TARVO_MAN_COMMANDS ".TP\n.B ${roff_word}")
  if(NOT synopsis STREQUAL "")
    tarvo_roff("${synopsis}" roff_synopsis)
    string(REPLACE "\n" "\n.br\n" roff_synopsis "${roff_synopsis}")
    string(APPEND TARVO_MAN_COMMANDS " \\fI${roff_synopsis}\\fP")
  endif()
  string(APPEND TARVO_MAN_COMMANDS "\n")
  if(help STREQUAL "")
    string(APPEND TARVO_MAN_COMMANDS "(no help text)\n")
  else()
    tarvo_roff("${help}" roff_help)
    string(REPLACE "\n" "\n.br\n" roff_help "${roff_help}")
    string(APPEND TARVO_MAN_COMMANDS "${roff_help}\n")
  endif()
  if(synopsis MATCHES "^<([a-z0-9]+(/[a-z0-9]+)+)>")
    string(REPLACE "/" " " spaces "${CMAKE_MATCH_1}")
    set(TARVO_REGISTER_SPACES "${spaces}")
    string(APPEND TARVO_REGISTER_COMMANDS " ${word}")
  endif()
endforeach()
string(STRIP "${TARVO_REGISTER_COMMANDS}" TARVO_REGISTER_COMMANDS)
list(JOIN TARVO_COMMAND_WORDS " " TARVO_COMMAND_WORD_LIST)

# The exit statuses: the numbers and meanings of the list's entries.
set(exit_entry "^TARVO_EXIT\\(([A-Z][A-Z0-9_]*), (0|[1-9][0-9]*), \"([^\"\\\\]*)\"\\)$")
file(STRINGS "${EXIT_TABLE}" exit_lines)
set(exit_names "")
set(TARVO_MAN_EXIT_STATUS "")
set(n 0)
foreach(line IN LISTS exit_lines)
  math(EXPR n "${n} + 1")
  if(NOT line MATCHES "^[ \t]*TARVO_EXIT")
    continue()
  endif()
  if(NOT line MATCHES "${exit_entry}")
    message(FATAL_ERROR "${EXIT_TABLE}:${n}: not an entry of the form "
      "TARVO_EXIT(NAME, number, \"meaning\") on one line:\n  ${line}")
  endif()
  if(CMAKE_MATCH_1 IN_LIST exit_names OR DEFINED meaning_${CMAKE_MATCH_2} OR CMAKE_MATCH_2 GREATER 255)
    message(FATAL_ERROR "${EXIT_TABLE}:${n}: the name ${CMAKE_MATCH_1} or the status ${CMAKE_MATCH_2} "
      "is taken or out of range")
  endif()
  list(APPEND exit_names "${CMAKE_MATCH_1}")
  set(meaning_${CMAKE_MATCH_2} "${CMAKE_MATCH_3}")
endforeach()
foreach(status IN LISTS EXIT_STATUSES)
  if(NOT DEFINED meaning_${status})
    message(FATAL_ERROR "generate.cmake: no exit status ${status} in ${EXIT_TABLE}")
  endif()
  tarvo_roff("${meaning_${status}}" roff_meaning)
  string(APPEND TARVO_MAN_EXIT_STATUS ".TP\n.B ${status}\n${roff_meaning}\n")
endforeach()

# A manual page shows the paths as roff text that may break after each
# slash: a build tree's path is longer than a line.
if(OUT MATCHES "\\.[0-9]$")
  foreach(v TARVO_RESULT_LOG TARVO_SOCKET TARVO_LIBRARY TARVO_SECRET_FILE)
    tarvo_roff("${${v}}" ${v})
    string(REGEX REPLACE "(.)/" "\\1/\\\\:" ${v} "${${v}}")
  endforeach()
endif()

configure_file("${TEMPLATE}" "${OUT}" @ONLY)

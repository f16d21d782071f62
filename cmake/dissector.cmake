# Writes the Wireshark dissector of the test family, a Lua plugin, from the
# command list, the kinds of answer and the protocol's headers. Run at build
# time:
#   cmake -DCOMMANDS=<commands.def> -DANSWERS=<answers.def> -DHEADERS=<h;h...>
#         -DERRNO_HEADERS=<h;h...> -DFAMILY=<name> -DTEMPLATE=<in> -DOUT=<out>
#         -P cmake/dissector.cmake
# The rows are read by tarvo_read_commands (cmake/commands.cmake), which
# checks them as every other generated file does. The template may use:
#   @TARVO_GENL_FAMILY@          the family name that the plugin registers
#   @TARVO_LUA_COMMANDS@         one table entry per command, by number
#   @TARVO_LUA_REQUEST_ATTRS@    one per request attribute, with its policy
#   @TARVO_LUA_ANSWER_ATTRS@     the answer attributes, by number
#   @TARVO_LUA_ANSWERS@          the kinds of answer: attribute and length
#   @TARVO_LUA_REG_SPACES@       the register spaces, by code
#   @TARVO_LUA_STATUS_WORDS@     the status words that the headers name
#                                (TARVO_STATUS_<NAME> = word), by word
#   @TARVO_LUA_ERRNOS@           the errno names and texts, by number

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/commands.cmake")

foreach(v COMMANDS ANSWERS HEADERS ERRNO_HEADERS FAMILY TEMPLATE OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "dissector.cmake: -D${v}=... is needed")
  endif()
endforeach()

# A CMake string as a Lua string literal.
function(tarvo_lua_string text var)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

tarvo_read_commands("${COMMANDS}")

# The enumerators "NAME = number" of the protocol's headers (attrs.h and the
# headers generated from the list), as TARVO_ENUM_<NAME>.
set(enum_names "")
foreach(header IN LISTS HEADERS)
  file(STRINGS "${header}" lines REGEX "^[ \t]*[A-Z][A-Z0-9_]* = [0-9]+,")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[ \t]*([A-Z][A-Z0-9_]*) = ([0-9]+)," _ "${line}")
    set(TARVO_ENUM_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    list(APPEND enum_names "${CMAKE_MATCH_1}")
  endforeach()
endforeach()
function(tarvo_enum name var)
  if(NOT DEFINED TARVO_ENUM_${name})
    message(FATAL_ERROR "dissector.cmake: ${name} is in none of ${HEADERS}")
  endif()
  set(${var} "${TARVO_ENUM_${name}}" PARENT_SCOPE)
endfunction()

# The commands: word, builder kind, answer kind, what a non-zero status word
# means, and the request attributes in the order put.
set(TARVO_LUA_COMMANDS "")
foreach(word number kind answer IN ZIP_LISTS TARVO_COMMAND_WORDS TARVO_COMMAND_NUMBERS TARVO_COMMAND_KINDS
        TARVO_COMMAND_ANSWERS)
  set(attrs "")
  foreach(name IN LISTS TARVO_COMMAND_ATTRS_${word})
    list(APPEND attrs "${TARVO_ATTR_NUMBER_${name}}")
  endforeach()
  if(attrs STREQUAL "")
    set(attrs "{}")
  else()
    list(JOIN attrs ", " attrs)
    set(attrs "{ ${attrs} }")
  endif()
  string(APPEND TARVO_LUA_COMMANDS "  [${number}] = { word = \"${word}\", kind = \"${kind}\", answer = \"${answer}\", "
    "status = \"${TARVO_COMMAND_STATUS_${word}}\", attrs = ${attrs} },\n")
endforeach()

# The request attributes and their policy.
set(TARVO_LUA_REQUEST_ATTRS "")
foreach(name IN LISTS TARVO_ATTR_NAMES)
  set(policy "${TARVO_ATTR_POLICY_${name}}")
  if(policy STREQUAL "U32")
    set(policy "policy = \"U32\"")
  else()
    list(GET policy 1 shortest)
    list(GET policy 2 longest)
    set(policy "policy = \"BYTES\", shortest = ${shortest}, longest = ${longest}")
  endif()
  string(APPEND TARVO_LUA_REQUEST_ATTRS "  [${TARVO_ATTR_NUMBER_${name}}] = { name = \"${name}\", ${policy} },\n")
endforeach()

# The kinds of answer, each with its attribute and payload length (0: four
# bytes per word asked for).
set(answer_entry "^TARVO_ANSWER\\(([A-Z][A-Z0-9_]*), (ATTR_[A-Z0-9_]+), ([0-9]+), [a-z_][a-z0-9_]*\\)$")
file(STRINGS "${ANSWERS}" lines REGEX "^TARVO_ANSWER")
set(TARVO_LUA_ANSWERS "")
set(TARVO_LUA_ANSWER_ATTRS "")
set(answer_attrs "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "${answer_entry}")
    message(FATAL_ERROR "${ANSWERS}: not an entry of the form TARVO_ANSWER(kind, attribute, length, printer):\n"
      "  ${line}")
  endif()
  set(kind "${CMAKE_MATCH_1}")
  set(attr "${CMAKE_MATCH_2}")
  set(len "${CMAKE_MATCH_3}")
  tarvo_enum("${attr}" num)
  string(APPEND TARVO_LUA_ANSWERS "  ${kind} = { attr = ${num}, len = ${len} },\n")
  if(NOT attr IN_LIST answer_attrs)
    list(APPEND answer_attrs "${attr}")
    string(APPEND TARVO_LUA_ANSWER_ATTRS "  [${num}] = \"${attr}\",\n")
  endif()
endforeach()
foreach(answer IN LISTS TARVO_COMMAND_ANSWERS)
  if(NOT TARVO_LUA_ANSWERS MATCHES "  ${answer} = ")
    message(FATAL_ERROR "dissector.cmake: the answer ${answer} of the command list is not in ${ANSWERS}")
  endif()
endforeach()

# The register spaces: REG_SPACE_<WORD> = code.
set(TARVO_LUA_REG_SPACES "")
foreach(name IN LISTS enum_names)
  if(name MATCHES "^REG_SPACE_([A-Z0-9]+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" space)
    string(APPEND TARVO_LUA_REG_SPACES "  [${TARVO_ENUM_${name}}] = \"${space}\",\n")
  endif()
endforeach()

# The status words, where the headers name them.
set(TARVO_LUA_STATUS_WORDS "")
foreach(name IN LISTS enum_names)
  if(name MATCHES "^TARVO_STATUS_([A-Z0-9_]+)$")
    string(APPEND TARVO_LUA_STATUS_WORDS "  [${TARVO_ENUM_${name}}] = \"${CMAKE_MATCH_1}\",\n")
  endif()
endforeach()

# The errno names of the kernel's own headers, with their texts: the
# negative errno of a netlink error answer is one of them.
set(TARVO_LUA_ERRNOS "")
foreach(header IN LISTS ERRNO_HEADERS)
  file(STRINGS "${header}" lines REGEX "^#define[ \t]+E[A-Z0-9]+[ \t]+[0-9]+")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^#define[ \t]+(E[A-Z0-9]+)[ \t]+([0-9]+)[ \t]*/\\*[ \t]*(.*[^ \t])[ \t]*\\*/[ \t]*$")
      message(FATAL_ERROR "${header}: an errno without its text:\n  ${line}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(num "${CMAKE_MATCH_2}")
    tarvo_lua_string("${CMAKE_MATCH_3}" text)
    string(APPEND TARVO_LUA_ERRNOS "  [${num}] = { \"${name}\", ${text} },\n")
  endforeach()
endforeach()
if(NOT TARVO_LUA_ERRNOS MATCHES "\"ENOENT\"")
  message(FATAL_ERROR "dissector.cmake: no errno names in ${ERRNO_HEADERS}")
endif()

set(TARVO_GENL_FAMILY "${FAMILY}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)

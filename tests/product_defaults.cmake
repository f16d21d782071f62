# A plain configure, with no setting given, builds the product: the tool
# "tarvo" from PATH, the result log /data/tarvo_exec_data.log with no hint of
# a group that may write it, and the daemon's socket /run/tarvod.sock (the
# Debian packages' presets set the host's paths).
file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -DTARVO_BUILD_TESTS=OFF
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed")
endif()
file(READ "${BINARY_DIR}/src/generated/tarvo_build_config.h" config)
file(REMOVE_RECURSE "${BINARY_DIR}")
foreach(expected "#define TARVO_TOOL_NAME \"tarvo\"" "#define TARVO_RESULT_LOG \"/data/tarvo_exec_data.log\""
                 "#define TARVO_RESULT_LOG_HINT \"\"" "#define TARVO_SOCKET \"/run/tarvod.sock\"")
  string(FIND "${config}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "product build lacks: ${expected}\n${config}")
  endif()
endforeach()

# Checks the shipped addon: no debug sections of its own, a debug link to drovane.node.debug, and
# through that link an address of the module's entry point resolves to its line in src/lib.cpp.
# Usage: cmake -DADDON=path/to/drovane.node -P check_debug_link.cmake
execute_process(COMMAND readelf -S --wide ${ADDON} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
if(sections MATCHES "\\.debug_info")
  message(FATAL_ERROR "${ADDON} still holds its debug information")
endif()
execute_process(COMMAND readelf --string-dump=.gnu_debuglink ${ADDON} OUTPUT_VARIABLE link
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT link MATCHES "drovane\\.node\\.debug")
  message(FATAL_ERROR "${ADDON} has no debug link to drovane.node.debug:\n${link}")
endif()
execute_process(COMMAND nm -D --defined-only ${ADDON} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
if(NOT symbols MATCHES "([0-9a-f]+) T napi_register_module_v1")
  message(FATAL_ERROR "${ADDON} does not export napi_register_module_v1")
endif()
execute_process(COMMAND addr2line -e ${ADDON} 0x${CMAKE_MATCH_1} OUTPUT_VARIABLE line COMMAND_ERROR_IS_FATAL ANY)
if(NOT line MATCHES "src/lib\\.cpp:[0-9]+")
  message(FATAL_ERROR "the debug link does not resolve napi_register_module_v1: ${line}")
endif()

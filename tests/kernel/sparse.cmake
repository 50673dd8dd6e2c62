# sparse over the module's sources with byte-order checking; any line it prints fails the check.
set(args -D__KERNEL__ -DMODULE -D__CHECK_ENDIAN__ -Wbitwise -Wcast-to-as -Wdefault-bitfield-sign
         -Wshadow -Wno-decl -std=gnu89)
foreach(dir IN LISTS INCLUDES)
  list(APPEND args -I${dir})
endforeach()
set(failed FALSE)
foreach(source IN LISTS SOURCES)
  execute_process(COMMAND ${SPARSE} ${args} ${source}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message("${out}${err}")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "sparse reported the lines above")
endif()

# Writes a C file that defines every Node-API symbol the SDK binary expects.
# The binary is linked with immediate binding against Node, which we do not
# load; none of these is ever called, so each one aborts.
# Inputs: -DNM=<nm> -DLIBRARY=<.node file> -DOUT=<stub .c>
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
                OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t]U[ \t]+napi_[A-Za-z0-9_]+" lines "${undefined}")
set(body "/* Generated from the SDK binary's undefined Node-API symbols; do not edit. */\n#include <stdlib.h>\n")
set(count 0)
foreach(line ${lines})
  string(REGEX REPLACE ".*U[ \t]+" "" name "${line}")
  string(APPEND body "void ${name}(void) { abort(); }\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no Node-API symbols found in ${LIBRARY}")
endif()
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)

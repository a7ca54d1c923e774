# Runs a command while holding a lock file, so build folders configured side
# by side do not reinstall ui/node_modules under a running page build.
# Usage: cmake -DLOCK_FILE=<file> -P locked.cmake -- <command> [args...]
if(NOT LOCK_FILE)
  message(FATAL_ERROR "locked.cmake: LOCK_FILE is not set")
endif()

set(command "")
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "locked.cmake: no command after --")
endif()

file(LOCK "${LOCK_FILE}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "locked.cmake: cannot lock ${LOCK_FILE}: ${lock_result}")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "locked.cmake: '${command}' failed: ${result}")
endif()

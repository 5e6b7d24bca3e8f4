# Compiles format_probe.cpp as check_format_test does: CASE 0 must compile without a warning,
# every CASE from 1 to CASES must fail with a format error.
# Variables: CXX, SOURCE, FLAGS (a list: include directories and definitions), CASES.
foreach(case RANGE ${CASES})
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -Werror -DCASE=${case} ${FLAGS} ${SOURCE}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(case EQUAL 0 AND NOT status EQUAL 0)
    message(FATAL_ERROR "the right calls do not compile cleanly:\n${output}")
  elseif(case GREATER 0 AND (status EQUAL 0 OR NOT output MATCHES "-Werror=format"))
    message(FATAL_ERROR "call ${case}: a wrong format passes unchecked:\n${output}")
  endif()
endforeach()

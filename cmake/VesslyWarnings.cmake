# Strict warnings for the project's own targets; third-party headers come in as system includes.
function(vessly_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(VESSLY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

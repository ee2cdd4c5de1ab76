# Every target of ours gets the same warning set; CI turns them into errors.
function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual)
  if(VELMORA_SANITIZE)
    # GCC's flow analysis sees through the sanitizers' instrumentation poorly and reports
    # "may be used uninitialized" inside the standard library (std::regex, std::function).
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

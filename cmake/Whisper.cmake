# whisper.cpp (fetched by scripts/fetch-whisper into .deps/), built as static libraries for the CPU:
# no BLAS (Debian's OpenBLAS made it several times slower), no GPU, no downloads of its own.
set(VELMORA_WHISPER_SOURCE ${PROJECT_SOURCE_DIR}/.deps/whisper.cpp-1.9.1)
if(NOT EXISTS ${VELMORA_WHISPER_SOURCE}/.complete)
  message(FATAL_ERROR "whisper.cpp sources are missing: run scripts/setup (or scripts/fetch-whisper)")
endif()

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(GGML_BLAS OFF CACHE BOOL "" FORCE)
set(GGML_CUDA OFF CACHE BOOL "" FORCE)
set(GGML_VULKAN OFF CACHE BOOL "" FORCE)
set(GGML_OPENMP ON CACHE BOOL "" FORCE)
# The programs run on the machine that builds them.
set(GGML_NATIVE ON CACHE BOOL "" FORCE)

# Its sources are not ours: no sanitizers (they would make every decode crawl), no warnings of ours,
# and whisper.cpp's own release optimisation whatever our build type: at our -O2 its encoder took
# 1.8 times as long on f16 models (small.en, 4 s, two threads: 1.03 s against 0.56 s).
add_subdirectory(${VELMORA_WHISPER_SOURCE} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
foreach(target whisper ggml ggml-base ggml-cpu)
  if(TARGET ${target})
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize")
    else()
      set(options "")
    endif()
    # GCC 12 at -O3 sees a buffer overflow in ggml's repacking that cannot happen.
    list(APPEND options -O3 -Wno-stringop-overflow)
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
endforeach()

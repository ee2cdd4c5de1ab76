# whisper.cpp (fetched by scripts/fetch-whisper into .deps/), built for the CPU: no BLAS (Debian's
# OpenBLAS made it several times slower), no GPU, no downloads of its own.
set(VELMORA_WHISPER_SOURCE ${PROJECT_SOURCE_DIR}/.deps/whisper.cpp-1.9.1)
if(NOT EXISTS ${VELMORA_WHISPER_SOURCE}/.complete)
  message(FATAL_ERROR "whisper.cpp sources are missing: run scripts/setup (or scripts/fetch-whisper)")
endif()

# A build runs on whatever x86-64 CPU the user has, not on the one that built it. So ggml is not
# compiled for the building machine (-march=native): its compute code is built several times, once
# per level of vector extensions, as modules that ggml scores against the running CPU when the
# engine starts, loading the best one the CPU can execute (ggml's GGML_CPU_ALL_VARIANTS). That needs
# ggml and whisper.cpp as shared libraries; they sit with the modules in the helper's bundle
# (Contents/Frameworks), where the engine looks for the modules.
#
# No module carries ggml's AMX path (Intel's tile instructions): built in, it crashed every decode of
# a q8_0 model on Xeons that have AMX (the tile configuration lost at -O3, and no tile-data
# permission on the compute threads), and a build made on such a machine took it everywhere.
#
# Of ggml's levels, these are built, the ones whose code differs for Whisper's weight types (f32,
# f16, q8_0, q5_x); a CPU gets the highest level it has all the extensions of:
#   x64          any x86-64 (SSE2)
#   sse42        SSSE3 … SSE4.2
#   sandybridge  + AVX
#   ivybridge    + F16C (half floats in hardware)
#   piledriver   + FMA
#   haswell      + AVX2, BMI2: most desktops and servers since 2013, AMD Zen 1–3
#   alderlake    + AVX-VNNI (8-bit dot products): Intel's desktop CPUs since 2021
#   skylakex     + AVX-512
#   cascadelake  + AVX-512 VNNI: Xeons since 2019 (Sapphire Rapids and later included), AMD Zen 4, 5
# ggml's further levels only add AVX-512 VBMI and BF16, which these weight types do not use
# (cannonlake, icelake, cooperlake, zen4), or the AMX path (sapphirerapids): they are reduced to an
# empty module outside the bundle, never built, never loaded.
set(VELMORA_GGML_CPU_SKIPPED cannonlake icelake cooperlake zen4 sapphirerapids)

# Where the engine's libraries and compute modules go.
set(VELMORA_WHISPER_LIBRARY_DIR ${VELMORA_HELPER_BUNDLE}/Contents/Frameworks CACHE INTERNAL
  "The speech engine's shared libraries and compute modules")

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
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_BACKEND_DL ON CACHE BOOL "" FORCE)
set(GGML_CPU_ALL_VARIANTS ON CACHE BOOL "" FORCE)

# ggml's compute threads run on LLVM's OpenMP runtime, not GCC's (libgomp): GCC's fixes how the
# threads wait for one another as the program loads, LLVM's takes the wait the calling thread set at
# every parallel region (kmp_set_blocktime), so the engine chooses it at each decode by how busy the
# machine is. The code GCC compiles for OpenMP runs on it unchanged (LLVM's runtime carries GCC's
# entry points); the engine links it too, for the wait. Qt (libb2) and libsoxr bring GCC's runtime
# into the helper as well, but only as dependencies of dependencies: LLVM's, a direct one, comes first
# in the process's symbol scope and takes every OpenMP call.
find_library(VELMORA_LLVM_OPENMP NAMES omp5 omp HINTS /usr/lib/llvm-14/lib REQUIRED)
foreach(lang C CXX)
  set(OpenMP_${lang}_FLAGS "-fopenmp" CACHE STRING "" FORCE)
  set(OpenMP_${lang}_LIB_NAMES "velmora_llvm_omp" CACHE STRING "" FORCE)
endforeach()
set(OpenMP_velmora_llvm_omp_LIBRARY ${VELMORA_LLVM_OPENMP} CACHE FILEPATH "" FORCE)

# Shared libraries in whisper.cpp's folder only; ours stay static.
set(BUILD_SHARED_LIBS ON CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS ON)
add_subdirectory(${VELMORA_WHISPER_SOURCE} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
unset(BUILD_SHARED_LIBS)

# One fault of ggml's CPU code mended in a copy of its file (the sources stay as fetched): the
# encoder's convolution unfolds the audio with an im2col whose check wants 16-bit weights, though it
# reads only their shape, so every model with 32-bit float weights (whisper.cpp's f32 form: f32
# convolution weights) aborted the program at its first decode.
set(velmora_ops ${VELMORA_WHISPER_SOURCE}/ggml/src/ggml-cpu/ops.cpp)
file(READ ${velmora_ops} velmora_ops_text)
# The checks of im2col into 16-bit floats, the one place that holds all three.
set(velmora_im2col_check "    GGML_ASSERT(src0->type == GGML_TYPE_F16);\n    GGML_ASSERT(src1->type == GGML_TYPE_F16 || src1->type == GGML_TYPE_F32);\n    GGML_ASSERT( dst->type == GGML_TYPE_F16);")
set(velmora_im2col_stride "    GGML_ASSERT(nb00 == sizeof(ggml_fp16_t));\n    GGML_ASSERT(nb10 == ggml_type_size(src1->type));\n\n    // im2col: [N, IC, IH, IW] => [N, OH, OW, IC*KH*KW]")
foreach(check velmora_im2col_check velmora_im2col_stride)
  string(FIND "${velmora_ops_text}" "${${check}}" velmora_at)
  if(velmora_at EQUAL -1)
    message(FATAL_ERROR "ggml's im2col is not as expected: look again at the f32 mend in cmake/Whisper.cmake")
  endif()
endforeach()
string(REPLACE "${velmora_im2col_check}"
  "    // mended: the kernel (src0) is only read for its shape, so f32 convolution weights are fine\n    GGML_ASSERT(src0->type == GGML_TYPE_F16 || src0->type == GGML_TYPE_F32);\n    GGML_ASSERT(src1->type == GGML_TYPE_F16 || src1->type == GGML_TYPE_F32);\n    GGML_ASSERT( dst->type == GGML_TYPE_F16);"
  velmora_ops_text "${velmora_ops_text}")
string(REPLACE "${velmora_im2col_stride}"
  "    GGML_ASSERT(nb00 == ggml_type_size(src0->type));  // mended: f16 or f32, as above\n    GGML_ASSERT(nb10 == ggml_type_size(src1->type));\n\n    // im2col: [N, IC, IH, IW] => [N, OH, OW, IC*KH*KW]"
  velmora_ops_text "${velmora_ops_text}")
set(velmora_mended ${CMAKE_BINARY_DIR}/whisper.cpp/mended/ops.cpp)
set(velmora_mended_before "")
if(EXISTS ${velmora_mended})
  file(READ ${velmora_mended} velmora_mended_before)
endif()
if(NOT velmora_mended_before STREQUAL velmora_ops_text)  # written again only when it changes
  file(WRITE ${velmora_mended} "${velmora_ops_text}")
endif()

set(VELMORA_GGML_CPU_MODULES "")
foreach(target IN LISTS GGML_AVAILABLE_BACKENDS)
  if(NOT target MATCHES "^ggml-cpu-(.*)$")
    continue()
  endif()
  if(CMAKE_MATCH_1 IN_LIST VELMORA_GGML_CPU_SKIPPED)
    # ggml builds a module for every level it lists; these get an empty source and a place of their own.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/whisper.cpp/skipped-level.c
      CONTENT "// A compute level the helper does not ship.\n")
    set_property(TARGET ${target} PROPERTY SOURCES ${CMAKE_BINARY_DIR}/whisper.cpp/skipped-level.c)
    set_property(TARGET ${target} PROPERTY LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/whisper.cpp/skipped-levels)
  else()
    list(APPEND VELMORA_GGML_CPU_MODULES ${target})
    set_property(TARGET ${target} PROPERTY LIBRARY_OUTPUT_DIRECTORY ${VELMORA_WHISPER_LIBRARY_DIR})
    get_target_property(sources ${target} SOURCES)
    list(TRANSFORM sources REPLACE "^ggml-cpu/ops\\.cpp$" "${velmora_mended}")
    set_property(TARGET ${target} PROPERTY SOURCES ${sources})
  endif()
endforeach()
set(VELMORA_GGML_CPU_MODULES ${VELMORA_GGML_CPU_MODULES} CACHE INTERNAL "The compute modules the bundle carries")
set_target_properties(whisper ggml ggml-base PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VELMORA_WHISPER_LIBRARY_DIR})

# Its sources are not ours: no sanitizers (they would make every decode crawl), no warnings of ours,
# and whisper.cpp's own release optimisation whatever our build type: at our -O2 its encoder took
# 1.8 times as long on f16 models (small.en, 4 s, two threads: 1.03 s against 0.56 s).
foreach(target whisper ggml ggml-base ${VELMORA_GGML_CPU_MODULES})
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options)
    list(FILTER options EXCLUDE REGEX "sanitize")
  else()
    set(options "")
  endif()
  # GCC 12 at -O3 sees a buffer overflow in ggml's repacking that cannot happen.
  list(APPEND options -O3 -Wno-stringop-overflow)
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
endforeach()

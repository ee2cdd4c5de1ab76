# The suites' sets. A unit suite (the sim platform, virtual time) is declared with velmora_unit_suite
# and so joins velmora_sanitized_suites, which scripts/test builds in its AddressSanitizer tree before
# it runs every case labelled "unit" there; so do the integration suites that also run under
# AddressSanitizer (velmora_sanitized_suite). velmora_thread_checked_suites, for the ThreadSanitizer
# tree, holds the unit suites without Qt Quick (QT_QUICK: its own threads are not built for it).
include(GoogleTest)

# velmora_unit_suite(TARGET [QT_QUICK] [TEST_PREFIX PREFIX] [LABELS LABEL...] [ENVIRONMENT VAR=VALUE])
# The cases of the GoogleTest executable TARGET, labelled "unit" and LABELS.
function(velmora_unit_suite target)
  cmake_parse_arguments(arg "QT_QUICK" "TEST_PREFIX;ENVIRONMENT" "LABELS" ${ARGN})
  set(discover_options DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_cases)
  if(arg_TEST_PREFIX)
    list(APPEND discover_options TEST_PREFIX "${arg_TEST_PREFIX}")
  endif()
  if(arg_ENVIRONMENT)
    list(APPEND discover_options PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target} ${discover_options})
  # Discovery cannot pass a list of labels; ctest labels the discovered cases once it has read them.
  set(labels unit ${arg_LABELS})
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake
    "if(${target}_cases)\n  set_tests_properties(\${${target}_cases} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  if(arg_QT_QUICK)
    velmora_sanitized_suite(${target} UNIT QT_QUICK)
  else()
    velmora_sanitized_suite(${target} UNIT)
  endif()
endfunction()

# velmora_sanitized_suite(TARGET [UNIT [QT_QUICK]]): TARGET is built in the AddressSanitizer tree;
# with UNIT and without QT_QUICK in the ThreadSanitizer tree too. A test labelled "unit" that runs
# TARGET needs UNIT.
function(velmora_sanitized_suite target)
  cmake_parse_arguments(arg "UNIT;QT_QUICK" "" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VELMORA_SANITIZED_SUITES ${target})
  if(arg_UNIT AND NOT arg_QT_QUICK)
    set_property(GLOBAL APPEND PROPERTY VELMORA_THREAD_CHECKED_SUITES ${target})
  endif()
endfunction()

# Once every suite is declared: the two sets as targets.
function(velmora_suite_sets)
  get_property(sanitized GLOBAL PROPERTY VELMORA_SANITIZED_SUITES)
  get_property(thread_checked GLOBAL PROPERTY VELMORA_THREAD_CHECKED_SUITES)
  add_custom_target(velmora_sanitized_suites)
  add_dependencies(velmora_sanitized_suites ${sanitized})
  add_custom_target(velmora_thread_checked_suites)
  add_dependencies(velmora_thread_checked_suites ${thread_checked})
endfunction()

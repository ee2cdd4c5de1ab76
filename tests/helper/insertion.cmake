# Text insertion and the dictation overlay: unit cases on the sim platform, and the X11 backends
# against a real X server (inside scripts/desktop-session).
target_sources(velmora_helper_unit_tests PRIVATE TextInserterTest.cpp OverlayWindowTest.cpp)

add_executable(insertion-tool insertion_tool.cpp ${PROJECT_SOURCE_DIR}/mac-helper/ui/helper.qrc)
set_target_properties(insertion-tool PROPERTIES AUTORCC ON)
target_link_libraries(insertion-tool PRIVATE velmora_helper_core velmora_helper_platform_linux velmora_platform_linux
  Qt6::Widgets PkgConfig::HELPER_X11)
velmora_warnings(insertion-tool)
# Built in the AddressSanitizer tree too: scripts/test runs helper_insertion.pending_at_exit there,
# where an element that outlives its backend is a finding and not luck.
velmora_sanitized_suite(insertion-tool)

set(helper_insertion_cases typing killed_typist pending_at_exit paste accessibility xterm gtk_field overlay)
foreach(case IN LISTS helper_insertion_cases)
  add_test(NAME helper_insertion.${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/helper_insertion.sh ${case})
  set_tests_properties(helper_insertion.${case} PROPERTIES
    LABELS "integration;helper"
    TIMEOUT 300
    RESOURCE_LOCK velmora_helper_desktop
    ENVIRONMENT "TOOL=$<TARGET_FILE:insertion-tool>;DESKTOP_TOOL=$<TARGET_FILE:helper-desktop-tool>;ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts")
endforeach()

foreach(case IN ITEMS end_to_end end_to_end_xterm end_to_end_gtk)
  add_test(NAME helper_insertion.${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/helper_insertion.sh ${case})
  set_tests_properties(helper_insertion.${case} PROPERTIES
    LABELS "integration;helper"
    TIMEOUT 600
    RESOURCE_LOCK "velmora_helper_desktop;velmora_vmic"
    ENVIRONMENT "HELPER=${VELMORA_HELPER_BUNDLE}/Contents/MacOS/VelmoraMacHelper;TOOL=$<TARGET_FILE:insertion-tool>;DESKTOP_TOOL=$<TARGET_FILE:helper-desktop-tool>;ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts")
endforeach()

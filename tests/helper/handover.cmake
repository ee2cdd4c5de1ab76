# The clipboard text the helper gave back outlives the helper: each way of quitting hands it to a
# clipboard manager (a stand-in from helper-desktop-tool), and a quit without one, or with one that
# never answers, stays prompt; a transcript left on a clipboard that held nothing is kept too. The
# real helper, a spoken dictation on the paste route.
foreach(case IN ITEMS quit_menu sigterm sighup no_manager hung_manager empty_clipboard)
  add_test(NAME helper_handover.${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/helper_handover.sh ${case})
  set_tests_properties(helper_handover.${case} PROPERTIES
    LABELS "integration;helper"
    TIMEOUT 600
    RESOURCE_LOCK "velmora_helper_desktop;velmora_vmic"
    ENVIRONMENT "HELPER=${VELMORA_HELPER_BUNDLE}/Contents/MacOS/VelmoraMacHelper;TOOL=$<TARGET_FILE:insertion-tool>;DESKTOP_TOOL=$<TARGET_FILE:helper-desktop-tool>;ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts")
endforeach()

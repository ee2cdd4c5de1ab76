# The shell and the activation overlay: their C++ cases build a dictation service on the sim platform.
target_link_libraries(velmora_screens_tests PRIVATE velmora_platform_sim)

# The real app in the private desktop: the activation URL, the overlay, and the window's phases.
set(overlay_desktop_cases open_cold_and_running close log_panel retry_without_source minimise_during_dictation)
foreach(case IN LISTS overlay_desktop_cases)
  add_test(NAME screens.overlay.${case} COMMAND ${CMAKE_CURRENT_LIST_DIR}/overlay.sh ${case})
  set_tests_properties(screens.overlay.${case} PROPERTIES
    LABELS "integration;app"
    TIMEOUT 600
    RESOURCE_LOCK "velmora_app_desktop;velmora_helper_desktop"
    ENVIRONMENT "APP=$<TARGET_FILE:VelmoraiOS>;KEYBOARD=$<TARGET_FILE:velmora-keyboard>;ATSPI_UI=${PROJECT_SOURCE_DIR}/tests/support/atspi-ui.py;CLIP_TOOL=$<TARGET_FILE:insertion-tool>")
endforeach()

# The Settings tab in the real window, driven over AT-SPI in the private desktop, with the real helper
# following the hotkey it saves.
set(settings_desktop_cases hotkey prefs debug_log)
foreach(case IN LISTS settings_desktop_cases)
  add_test(NAME screens.settings.${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/settings_desktop.sh ${case})
  # The hotkey case starts a real helper (its bus name, its grabs, the virtual microphone).
  set_tests_properties(screens.settings.${case} PROPERTIES
    LABELS "integration;app"
    TIMEOUT 600
    RESOURCE_LOCK "velmora_app_desktop;velmora_helper_desktop;velmora_vmic"
    ENVIRONMENT "APP=$<TARGET_FILE:VelmoraiOS>;HELPER=${VELMORA_HELPER_BUNDLE}/Contents/MacOS/VelmoraMacHelper;KEYBOARD=$<TARGET_FILE:velmora-keyboard>;TOOL=$<TARGET_FILE:helper-desktop-tool>;ATSPI_UI=${PROJECT_SOURCE_DIR}/tests/support/atspi-ui.py;ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts")
endforeach()

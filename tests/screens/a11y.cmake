# The real window as screen-reader and keyboard users and the desktop meet it, in the private desktop:
# read and driven over AT-SPI and with X key events.
set(a11y_desktop_cases reader back_keys keyboard_scroll overlay_keys overlay_small overlay_covers engine_picker
  keyboard_walk live_theme desktop_entry)
foreach(case IN LISTS a11y_desktop_cases)
  add_test(NAME screens.a11y.${case} COMMAND ${CMAKE_CURRENT_LIST_DIR}/a11y.sh ${case})
  # The keyboard walk launches the bundle's helper (its bus name); the rest run the app alone.
  set_tests_properties(screens.a11y.${case} PROPERTIES
    LABELS "integration;app"
    TIMEOUT 180
    RESOURCE_LOCK "velmora_app_desktop;velmora_helper_desktop"
    ENVIRONMENT "APP=$<TARGET_FILE:VelmoraiOS>;APP_BUNDLE=${VELMORA_APP_BUNDLE};DESKTOP_TOOL=$<TARGET_FILE:helper-desktop-tool>;PIXEL_TOOL=$<TARGET_FILE:insertion-tool>;ATSPI_UI=${PROJECT_SOURCE_DIR}/tests/support/atspi-ui.py;ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts")
endforeach()

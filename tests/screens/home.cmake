# The Home screen in the real window, in the private desktop: the app starts its helper, the checks
# turn green, the test insertion and the log panel work. Read and driven over AT-SPI.
add_test(NAME screens.home.desktop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/home.sh)
set_tests_properties(screens.home.desktop PROPERTIES
  LABELS "integration;app"
  TIMEOUT 600
  RESOURCE_LOCK "velmora_app_desktop;velmora_helper_desktop"
  ENVIRONMENT "APP_BUNDLE=${VELMORA_APP_BUNDLE};DESKTOP_TOOL=$<TARGET_FILE:helper-desktop-tool>;ATSPI_UI=${PROJECT_SOURCE_DIR}/tests/support/atspi-ui.py;ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/artifacts")

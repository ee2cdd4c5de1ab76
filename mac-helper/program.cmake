# The real program, laid out as the app's bundle carries it (VELMORA_HELPER_BUNDLE):
#   Contents/{MacOS/VelmoraMacHelper,Frameworks/<the speech engine's libraries>,Resources/VLLogo.png,Info.plist}

# Other applications' text fields through AT-SPI.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
add_library(velmora_helper_platform_linux STATIC
  platform/linux/QtDesktop.cpp
  platform/linux/X11Keyboard.cpp
  platform/linux/X11TextInput.cpp
  platform/linux/QtOverlayPanel.cpp
  platform/linux/OverlayCardState.hpp
  platform/linux/QtPasteboard.cpp
  platform/linux/AtSpiAccessibility.cpp)
# The overlay card's state object is a QObject with properties and signals.
set_target_properties(velmora_helper_platform_linux PROPERTIES AUTOMOC ON)
target_include_directories(velmora_helper_platform_linux PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/linux/include)
target_link_libraries(velmora_helper_platform_linux PUBLIC velmora_helper_platform velmora_platform
  Qt6::Gui Qt6::Widgets Qt6::Quick Qt6::Qml PRIVATE velmora_ui_symbols PkgConfig::HELPER_X11 PkgConfig::ATSPI)
target_include_directories(velmora_helper_platform_linux PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/platform/linux)
# "Velmora.Helper": the type the overlay card's QML binds to (OverlayCardState), registered by this
# library itself (see QtOverlayPanel.cpp) under qrc:/velmora/helper/imports; the card itself stays in
# helper.qrc. The build's copy under build/qml is what qmllint reads.
qt_add_qml_module(velmora_helper_platform_linux
  URI Velmora.Helper
  VERSION 1.0
  RESOURCE_PREFIX /velmora/helper/imports
  OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/Velmora/Helper
  NO_PLUGIN
  DEPENDENCIES QtQuick)
velmora_warnings(velmora_helper_platform_linux)

add_executable(VelmoraMacHelper main.cpp ui/helper.qrc)
set_target_properties(VelmoraMacHelper PROPERTIES AUTORCC ON
  RUNTIME_OUTPUT_DIRECTORY ${VELMORA_HELPER_BUNDLE}/Contents/MacOS)
target_link_libraries(VelmoraMacHelper PRIVATE velmora_helper_core velmora_helper_platform_linux
  velmora_platform_linux velmora_whisper_engine Qt6::Widgets Qt6::DBus)
velmora_warnings(VelmoraMacHelper)
# Only the libraries the helper calls are loaded: it stays resident all session.
target_link_options(VelmoraMacHelper PRIVATE -Wl,--as-needed)

# Fetches a missing speech model, beside the helper's program.
add_executable(velmora-fetch-model ${PROJECT_SOURCE_DIR}/tools/fetch-model/main.cpp)
set_target_properties(velmora-fetch-model PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELMORA_HELPER_BUNDLE}/Contents/MacOS)
target_link_libraries(velmora-fetch-model PRIVATE velmora_model_fetch)
velmora_warnings(velmora-fetch-model)
add_dependencies(VelmoraMacHelper velmora-fetch-model)

add_executable(velmora_helper_draw_logo resources/draw_logo.cpp)
target_link_libraries(velmora_helper_draw_logo PRIVATE Qt6::Gui)
velmora_warnings(velmora_helper_draw_logo)

configure_file(resources/Info.plist.in ${VELMORA_HELPER_BUNDLE}/Contents/Info.plist @ONLY)
add_custom_command(OUTPUT ${VELMORA_HELPER_BUNDLE}/Contents/Resources/VLLogo.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMORA_HELPER_BUNDLE}/Contents/Resources
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:velmora_helper_draw_logo>
          ${VELMORA_HELPER_BUNDLE}/Contents/Resources/VLLogo.png
  DEPENDS velmora_helper_draw_logo
  COMMENT "Drawing VLLogo.png")
add_custom_target(velmora_helper_resources ALL DEPENDS ${VELMORA_HELPER_BUNDLE}/Contents/Resources/VLLogo.png)
add_dependencies(VelmoraMacHelper velmora_helper_resources)

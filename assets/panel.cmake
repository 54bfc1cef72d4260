# The setup panel: assets/panel/panel.txt -> crunched bytes -> PanelData and PanelDataLength.
set(_panel_source ${CMAKE_SOURCE_DIR}/assets/panel/panel.txt)
set(_panel_bin ${QVX_GENERATED_DIR}/panel.bin)
add_custom_command(
  OUTPUT ${_panel_bin} ${QVX_GENERATED_DIR}/panel_length.cpp
  COMMAND crunch --out ${_panel_bin} --length-cpp ${QVX_GENERATED_DIR}/panel_length.cpp
          --symbol PanelData --include intro/setup/panel_data.h --namespace intro ${_panel_source}
  DEPENDS crunch ${_panel_source}
  COMMENT "Crunching the setup panel"
  VERBATIM)
add_custom_command(
  OUTPUT ${QVX_GENERATED_DIR}/panel_data.cpp
  COMMAND embed --out ${QVX_GENERATED_DIR}/panel_data.cpp --include intro/setup/panel_data.h --namespace intro
          --symbol PanelData ${_panel_bin}
  DEPENDS embed ${_panel_bin}
  COMMENT "Embedding the crunched setup panel"
  VERBATIM)
list(APPEND QVX_ASSET_SOURCES ${QVX_GENERATED_DIR}/panel_data.cpp ${QVX_GENERATED_DIR}/panel_length.cpp)

# The show's constant data. logogen draws the logo; showassets checks the font, the text and
# the logo and builds ShowAssets (placed behind ModuleImage by image-layout.cmake), ShowText
# and CharMap; embed turns the last two into arrays of their own.
set(_show_src ${CMAKE_SOURCE_DIR}/assets/show)
set(_show_gen ${QVX_GENERATED_DIR}/show)
file(MAKE_DIRECTORY ${_show_gen})

add_custom_command(
  OUTPUT ${_show_gen}/logo.bin
  COMMAND logogen --font ${_show_src}/font.txt --out ${_show_gen}/logo.bin
  DEPENDS logogen ${_show_src}/font.txt
  COMMENT "Drawing the qVx logo")

add_custom_command(
  OUTPUT ${_show_gen}/show_assets.bin ${_show_gen}/show_text.bin ${_show_gen}/charmap.bin
  COMMAND showassets --font ${_show_src}/font.txt --text ${_show_src}/text.txt
          --logo ${_show_gen}/logo.bin --assets ${_show_gen}/show_assets.bin
          --show-text ${_show_gen}/show_text.bin --charmap ${_show_gen}/charmap.bin
  DEPENDS showassets ${_show_src}/font.txt ${_show_src}/text.txt ${_show_gen}/logo.bin
  COMMENT "Checking and building the show assets")

add_custom_command(
  OUTPUT ${_show_gen}/show_text.cpp
  COMMAND embed --out ${_show_gen}/show_text.cpp --include intro/show/show_data.h --namespace intro --symbol ShowText
          ${_show_gen}/show_text.bin
  DEPENDS embed ${_show_gen}/show_text.bin
  COMMENT "Embedding ShowText")
add_custom_command(
  OUTPUT ${_show_gen}/charmap.cpp
  COMMAND embed --out ${_show_gen}/charmap.cpp --include intro/show/show_data.h --namespace intro --symbol CharMap
          ${_show_gen}/charmap.bin
  DEPENDS embed ${_show_gen}/charmap.bin
  COMMENT "Embedding CharMap")

# Previews for looking at the assets: cmake --build <dir> --target show_previews
add_custom_target(show_previews
  COMMAND showassets --font ${_show_src}/font.txt --text ${_show_src}/text.txt
          --logo ${_show_gen}/logo.bin --logo-png ${_show_gen}/logo.png
          --font-png ${_show_gen}/font.png --page-png 1:${_show_gen}/page1.png
          --page-png 2:${_show_gen}/page2.png --page-png 3:${_show_gen}/page3.png
          --page-png 4:${_show_gen}/page4.png
  DEPENDS showassets ${_show_gen}/logo.bin
  COMMENT "Rendering previews of the show assets into ${_show_gen}")

set(QVX_SHOW_ASSETS_BIN ${_show_gen}/show_assets.bin)
list(APPEND QVX_ASSET_SOURCES ${_show_gen}/show_text.cpp ${_show_gen}/charmap.cpp)

# The screenshots of the show in docs/ come from make docs-pictures (scripts/docs-pictures).

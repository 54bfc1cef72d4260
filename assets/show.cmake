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

# Screenshots of the show for docs/: the end of the reveal and the middle of each page's
# pause, from the headless host, scaled 3 x with square pixels. The frames hold for the
# current setup timing ("No Sound" chosen at frame 50, first logo row at frame 165):
# cmake --build <dir> --target show_screenshots
set(_shots ${QVX_GENERATED_DIR}/show/shots)
add_custom_target(show_screenshots
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_shots}
  COMMAND qvx-intro --headless --card none --keys "20:down 30:down 40:down 50:enter"
          --max-frames 3000 --screenshot 320:${_shots}/reveal.png
          --screenshot 716:${_shots}/page1.png --screenshot 1506:${_shots}/page2.png
          --screenshot 2218:${_shots}/page3.png --screenshot 2891:${_shots}/page4.png || true
  COMMAND convert ${_shots}/reveal.png -filter point -resize 300% ${CMAKE_SOURCE_DIR}/docs/show-reveal.png
  COMMAND convert ${_shots}/page1.png -filter point -resize 300% ${CMAKE_SOURCE_DIR}/docs/show-page1.png
  COMMAND convert ${_shots}/page2.png -filter point -resize 300% ${CMAKE_SOURCE_DIR}/docs/show-page2.png
  COMMAND convert ${_shots}/page3.png -filter point -resize 300% ${CMAKE_SOURCE_DIR}/docs/show-page3.png
  COMMAND convert ${_shots}/page4.png -filter point -resize 300% ${CMAKE_SOURCE_DIR}/docs/show-page4.png
  DEPENDS qvx-intro
  VERBATIM
  COMMENT "Taking screenshots of the show into docs/")

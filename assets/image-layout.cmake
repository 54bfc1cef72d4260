# The image constants: ModuleImage, 8 zero bytes, ShowAssets. The module and the show assets
# come from their own rules (assets/module.cmake, assets/show.cmake), which set
# QVX_MODULE_IMAGE_BIN and QVX_SHOW_ASSETS_BIN; a piece whose rule is not there yet is zeros.
# The top-level list includes this file after all the others.
set(_module_piece zeros:21000)
set(_show_piece zeros:57338)
set(_deps embed)
if(QVX_MODULE_IMAGE_BIN)
  set(_module_piece ${QVX_MODULE_IMAGE_BIN})
  list(APPEND _deps ${QVX_MODULE_IMAGE_BIN})
endif()
if(QVX_SHOW_ASSETS_BIN)
  set(_show_piece ${QVX_SHOW_ASSETS_BIN})
  list(APPEND _deps ${QVX_SHOW_ASSETS_BIN})
endif()
add_custom_command(
  OUTPUT ${QVX_GENERATED_DIR}/image_constants.cpp
  COMMAND embed --out ${QVX_GENERATED_DIR}/image_constants.cpp
          --include assets/image_constants.h --namespace intro --type ImageConstants --symbol kImageConstants
          ${_module_piece} zeros:8 ${_show_piece}
  DEPENDS ${_deps}
  COMMENT "Linking ModuleImage and ShowAssets into the image constants")
list(APPEND QVX_ASSET_SOURCES ${QVX_GENERATED_DIR}/image_constants.cpp)

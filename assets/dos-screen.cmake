# The DOS session that the hosts show before the intro starts when the user gives none:
# assets/dos-screen/default.txt -> kDefaultDosScreenText, NUL-terminated, for the hosts (not
# for the program, which never sees it: the shell puts it on the screen).
set(_dos_screen_source ${CMAKE_SOURCE_DIR}/assets/dos-screen/default.txt)
add_custom_command(
  OUTPUT ${QVX_GENERATED_DIR}/default_dos_screen.cpp
  COMMAND embed --out ${QVX_GENERATED_DIR}/default_dos_screen.cpp --include host/dos_session.h
          --namespace host --symbol kDefaultDosScreenText ${_dos_screen_source} zeros:1
  DEPENDS embed ${_dos_screen_source}
  COMMENT "Embedding the default DOS screen"
  VERBATIM)
list(APPEND QVX_HOST_ASSET_SOURCES ${QVX_GENERATED_DIR}/default_dos_screen.cpp)

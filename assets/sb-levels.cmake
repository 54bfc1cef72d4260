# The Sound Blaster cards' levels for the tune: sbgain plays it and writes the post-gains and
# the Pro's master volume as constants for the player's driver (player/cards/sb_driver.cpp).
# A new tune gets its levels with the next build.
set(QVX_SB_LEVELS_HEADER ${QVX_GENERATED_DIR}/player/cards/sb_levels.h)
file(MAKE_DIRECTORY ${QVX_GENERATED_DIR}/player/cards)
add_custom_command(
  OUTPUT ${QVX_SB_LEVELS_HEADER}
  COMMAND sbgain ${QVX_MODULE_IMAGE_BIN} --out ${QVX_SB_LEVELS_HEADER}
  DEPENDS sbgain ${QVX_MODULE_IMAGE_BIN}
  COMMENT "Measuring the tune for the Sound Blaster cards' levels"
  VERBATIM)
list(APPEND QVX_PLAYER_GENERATED ${QVX_SB_LEVELS_HEADER})

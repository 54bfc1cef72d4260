# The release: one version for every build, the manual page, and what `make deb` packs.

# The version for sources and builds that take it from a header rather than from -D:
# generated/qvx_version.h defines QVX_VERSION ("1.2.3") and its three numbers.
configure_file(${CMAKE_SOURCE_DIR}/cmake/qvx_version.h.in ${QVX_GENERATED_DIR}/qvx_version.h
               @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/VERSION "${PROJECT_VERSION}\n")

if(NOT TARGET qvx-intro OR CMAKE_CROSSCOMPILING)
  return()
endif()

# qvx-intro.1 is what `qvx-intro --help-man` prints: the option table of --help.
set(QVX_MAN_PAGE ${CMAKE_BINARY_DIR}/qvx-intro.1)
add_custom_command(
  OUTPUT ${QVX_MAN_PAGE} ${QVX_MAN_PAGE}.gz
  COMMAND sh -c "\"$1\" --help-man > \"$2\" && gzip -9n -c \"$2\" > \"$2.gz\"" sh
          $<TARGET_FILE:qvx-intro> ${QVX_MAN_PAGE}
  DEPENDS qvx-intro
  COMMENT "Writing the manual page qvx-intro.1"
  VERBATIM)
add_custom_target(man_page ALL DEPENDS ${QVX_MAN_PAGE} ${QVX_MAN_PAGE}.gz)

# The Debian copyright file: this project's licence, then the fonts' notices.
set(copyright "qvx-intro\n\n")
foreach(part LICENSE LICENSES/MIT-u_vga16.txt LICENSES/OFL-1.1.txt)
  file(READ ${CMAKE_SOURCE_DIR}/${part} text)
  string(APPEND copyright "==> ${part} <==\n\n${text}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/copyright "${copyright}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE
             ${CMAKE_SOURCE_DIR}/LICENSES/MIT-u_vga16.txt ${CMAKE_SOURCE_DIR}/LICENSES/OFL-1.1.txt)

include(GNUInstallDirs)
install(TARGETS qvx-intro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QVX_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qvx-intro)

# `make deb`: a Debian package whose dependencies dpkg-shlibdeps takes from the libraries the
# executable links, so it needs nothing but Debian's own packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvx-intro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "the qvx-intro authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "1993-style PC intro on a virtual 386 with VGA and sound")
set(CPACK_PACKAGE_DESCRIPTION
    "The qVx intro: a text-mode sound-card menu rolls up over a DOS screen, then a
320x200, 256-colour show plays a logo, a typewriter text, channel level bars
and four-channel module music. It runs on a virtual PC of its own (386, VGA,
keyboard, speaker, Sound Blaster, Sound Blaster Pro, UltraSound), in a window
or headless, and records itself to video with ffmpeg.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

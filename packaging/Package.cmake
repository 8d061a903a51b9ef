# What cmake --install puts beside the programs, and the Debian package that
# cmake --build build --target package makes of it all (CPack's DEB generator).
set(BRELVO_VERSION ${PROJECT_VERSION})
set(BRELVO_RELEASE_DATE 2026-12-22)
set(BRELVO_APPSTREAM_ID io.github.brelvo.brelvoplayer)
set(BRELVO_PACKAGE_NAME brelvoplayer)
set(BRELVO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${BRELVO_PACKAGE_NAME})

# Compressed as Debian wants them: gzip -9n, no name or time stamp inside.
function(brelvo_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9nc ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

set(man_pages brelvo-export.1)
if(TARGET BrelvoPlayer)
  list(APPEND man_pages BrelvoPlayer.1)
endif()
set(packaged_files)
foreach(page ${man_pages})
  brelvo_gzip(${PROJECT_SOURCE_DIR}/docs/man/${page} ${CMAKE_BINARY_DIR}/man/${page}.gz)
  list(APPEND packaged_files ${CMAKE_BINARY_DIR}/man/${page}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
brelvo_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
list(APPEND packaged_files ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_target(brelvo_packaged_files ALL DEPENDS ${packaged_files})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${BRELVO_DOC_DIR})

if(TARGET BrelvoPlayer)
  configure_file(${PROJECT_SOURCE_DIR}/desktop/brelvoplayer.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/${BRELVO_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${BRELVO_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # The window's catalogs (translations/), found by the program at
  # ../share/brelvoplayer/translations from its own folder.
  install(FILES ${BRELVO_CATALOGS}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/${BRELVO_PACKAGE_NAME}/translations)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BRELVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${BRELVO_VERSION})
set(CPACK_PACKAGE_VENDOR "The BrelvoPlayer maintainers")
set(CPACK_PACKAGE_CONTACT "BrelvoPlayer maintainers <maintainers@brelvoplayer.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "loop player and exporter for game music")
set(CPACK_PACKAGE_DESCRIPTION
    "BrelvoPlayer collects a game's background music (RIFF WAVE files and the WAVE
entries of the game's .ovk archives), test-plays a song with the loop of its
smpl chunk repeating, and exports the selected songs to WAV, FLAC, Opus,
Ogg Vorbis or MP3 files in which the loop is written out 0 to 9 times and
followed by a linear fade-out, or with the loop kept as tags for game engines
(LOOPSTART and LOOPLENGTH, a WAV smpl loop) or split into an intro and a loop
file.
.
The command brelvo-export does the same export without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binaries (dpkg-shlibdeps). The window's
# Japanese texts want a font that has them and Qt's catalogs for the buttons
# of its dialogs, and on a desktop ALSA's default device reaches the sound
# server through the server's ALSA plugin.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded when the first module or game music file is opened
# (synth/SynthLibraries.h), so dpkg-shlibdeps does not see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libopenmpt0 (>= 0.6), libgme0 (>= 0.6.2), zlib1g")
if(TARGET BrelvoPlayer)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "fonts-ipafont-gothic, fonts-freefont-ttf, qt6-translations-l10n, pipewire-alsa | libasound2-plugins")
endif()
include(CPack)

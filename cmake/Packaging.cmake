# What `cmake --install` puts where (GNUInstallDirs), and the Debian package that
# `cpack -G DEB` makes of it. Included at the end of the top-level CMakeLists.txt, after
# the targets. scripts/check-install.sh checks the result against packaging/install-manifest.txt.

set(QUILLPOD_APP_ID "org.example.quillpod" CACHE STRING "AppStream component id (reverse domain name)")
# The release date of the metadata and the man pages; CMake takes SOURCE_DATE_EPOCH when it
# is set, so a package can be built reproducibly.
string(TIMESTAMP _qp_today "%Y-%m-%d" UTC)
set(QUILLPOD_RELEASE_DATE "${_qp_today}" CACHE STRING "Release date (YYYY-MM-DD) in the metadata and man pages")

# Directories made by the install get the usual modes whatever the umask of the builder.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)

set(_qp_gen ${CMAKE_BINARY_DIR}/install-files)

# --- programs and data -------------------------------------------------------------------------
install(TARGETS quillpod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillpod-send)
  install(TARGETS quillpod-send RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES data/telnum.dat DESTINATION ${CMAKE_INSTALL_DATADIR}/quillpod)
# The keyring module, in the private directory the programs' run path names ($ORIGIN/../lib/quillpod).
install(TARGETS quillpod_keyring LIBRARY DESTINATION lib/quillpod
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# --- desktop entry, icons, AppStream metadata --------------------------------------------------
install(FILES resources/quillpod.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/quillpod.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The PNG sizes of the hicolor theme, rendered from the one SVG when the program is built.
set(QUILLPOD_ICON_SIZES 16 22 24 32 48 64 128 256)
find_program(QUILLPOD_RSVG_CONVERT rsvg-convert)
if(QUILLPOD_RSVG_CONVERT)
  set(_qp_icons)
  foreach(size IN LISTS QUILLPOD_ICON_SIZES)
    set(_png ${_qp_gen}/icons/${size}x${size}/apps/quillpod.png)
    add_custom_command(
      OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_qp_gen}/icons/${size}x${size}/apps
      COMMAND ${QUILLPOD_RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio --format=png
              --output=${_png} ${CMAKE_SOURCE_DIR}/resources/quillpod.svg
      DEPENDS ${CMAKE_SOURCE_DIR}/resources/quillpod.svg
      COMMENT "Rendering the ${size}x${size} icon"
      VERBATIM)
    list(APPEND _qp_icons ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(quillpod_icons ALL DEPENDS ${_qp_icons})
else()
  message(WARNING "rsvg-convert (Debian: librsvg2-bin) not found: only the scalable icon is installed")
endif()

configure_file(resources/quillpod.metainfo.xml.in ${_qp_gen}/${QUILLPOD_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_qp_gen}/${QUILLPOD_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# --- man pages (gzip -9n, as Debian ships them) and bash completion ----------------------------
set(_qp_manpages)
foreach(page quillpod quillpod-send)
  configure_file(man/${page}.1.in ${_qp_gen}/man/${page}.1 @ONLY)
  # The date goes into the .TH line here rather than through @ONLY, which keeps the pages'
  # sources readable roff.
  file(READ ${_qp_gen}/man/${page}.1 _page)
  string(REGEX REPLACE "(\n\\.TH [^ ]+ 1) \"\"" "\\1 \"${QUILLPOD_RELEASE_DATE}\"" _page "${_page}")
  file(WRITE ${_qp_gen}/man/${page}.1 "${_page}")
  add_custom_command(
    OUTPUT ${_qp_gen}/man/${page}.1.gz
    COMMAND gzip -9nkf ${_qp_gen}/man/${page}.1
    DEPENDS ${_qp_gen}/man/${page}.1
    VERBATIM)
  list(APPEND _qp_manpages ${_qp_gen}/man/${page}.1.gz)
endforeach()
add_custom_target(quillpod_manpages ALL DEPENDS ${_qp_manpages})
install(FILES ${_qp_manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES packaging/bash-completion/quillpod-send
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# --- the Debian package ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillpod)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${QUILLPOD_AUTHOR}")
set(CPACK_PACKAGE_CONTACT "${QUILLPOD_AUTHOR} <${QUILLPOD_MAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compose short messages for Japanese phones and send them by mail")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillpod composes short text messages for J-PHONE and Tu-Ka phones, counts them against the
384 budget of the carriers' mail gateways, cuts a long message into at most nine
numbered parts and delivers every message itself over SMTP, logging each transaction.
It has a destination builder, a phone book, a text compaction tool, settings and a log
viewer; its user interface is Japanese. quillpod-send sends the same messages from a
terminal.")
# Installed paths are /usr/... in the package whatever prefix the build was configured with;
# the programs find their data beside their bin directory (ProgramHome).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quillpod_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLPOD_HOMEPAGE}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Library dependencies come from the binaries (dpkg-shlibdeps, from dpkg-dev). Added to
# them: what the binaries load at run time and dpkg-shlibdeps cannot see: the X11/Wayland
# platform plugins (without them a Qt program does not start), Qt's Japanese texts,
# OpenSSL, opened on the first TLS connection (src/platform/OpenSslOnDemand.cpp), and
# libsecret, which QtKeychain (libqt6keychain1, named by shlibdeps) loads to reach the
# Secret Service.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qt6-qpa-plugins holds the X11 plugin only; the Wayland one is qt6-wayland. A dependency, not a
# recommendation: on a Wayland session without XWayland the program does not start without it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland, qt6-translations-l10n, libsecret-1-0, libssl3")
# Japanese input (fcitx5 with Mozc through the Qt 6 front end), a Japanese font, the colour emoji
# font (emoji in the body and the log viewer show as emoji, not as boxes), and a keyring
# that keeps the login's password (without one the password is asked for once per run).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fcitx5, fcitx5-frontend-qt6, fcitx5-mozc, fonts-ipafont-gothic | fonts-japanese-gothic, fonts-noto-color-emoji, gnome-keyring | kwalletmanager")
# IBus works as well: Qt carries its IBus front end itself.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ibus-mozc")
include(CPack)

# --- checks of the installed files -------------------------------------------------------------
if(QUILLPOD_TESTS)
  set(_qp_tests ${CMAKE_SOURCE_DIR}/tests/packaging)
  add_test(NAME Packaging.DesktopEntryValidates
           COMMAND ${_qp_tests}/validate.sh desktop ${CMAKE_SOURCE_DIR}/resources/quillpod.desktop)
  add_test(NAME Packaging.MetainfoValidates
           COMMAND ${_qp_tests}/validate.sh metainfo ${_qp_gen}/${QUILLPOD_APP_ID}.metainfo.xml)
  add_test(NAME Packaging.BashCompletion
           COMMAND ${_qp_tests}/completion.sh ${CMAKE_SOURCE_DIR}/packaging/bash-completion/quillpod-send)
  if(TARGET quillpod-send)
    add_test(NAME Packaging.ManPagesAndCompletionCoverEveryOption
             COMMAND ${_qp_tests}/options-documented.sh $<TARGET_FILE:quillpod-send>
                     ${_qp_gen}/man/quillpod-send.1 ${CMAKE_SOURCE_DIR}/packaging/bash-completion/quillpod-send)
    add_test(NAME Packaging.ManPagesRenderCleanly
             COMMAND ${_qp_tests}/validate.sh man ${_qp_gen}/man/quillpod.1 ${_qp_gen}/man/quillpod-send.1)
    add_test(NAME Packaging.InputMethodTypesIntoTheBody
             COMMAND ${_qp_tests}/ime-typing.sh $<TARGET_FILE:quillpod> $<TARGET_FILE:quillpod-send>)
    set_tests_properties(Packaging.InputMethodTypesIntoTheBody PROPERTIES TIMEOUT 120)
  endif()
  add_test(NAME Packaging.ScreenReaderFindsEveryName COMMAND ${_qp_tests}/atspi-names.sh $<TARGET_FILE:quillpod>)
  set_tests_properties(Packaging.ScreenReaderFindsEveryName PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS packaging)
  if(TARGET test_gui)
    add_test(NAME Packaging.RunsOnWayland COMMAND ${_qp_tests}/wayland.sh $<TARGET_FILE:test_gui>)
    set_tests_properties(Packaging.RunsOnWayland PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS packaging)
  endif()
  set_tests_properties(
    Packaging.DesktopEntryValidates Packaging.MetainfoValidates Packaging.BashCompletion
    PROPERTIES SKIP_RETURN_CODE 77 LABELS packaging)
  if(TARGET quillpod-send)
    set_tests_properties(Packaging.ManPagesAndCompletionCoverEveryOption Packaging.ManPagesRenderCleanly
                         Packaging.InputMethodTypesIntoTheBody PROPERTIES SKIP_RETURN_CODE 77 LABELS packaging)
  endif()
endif()

# Puts the desktop entry and the icon where a Linux desktop looks for them, so
# that the program shows up in the menu after `cmake --install`.
include(GNUInstallDirs)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/tz4-telemetry.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(icon_size 16x16 32x32 48x48 64x64 128x128 256x256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${icon_size}/tz4-telemetry.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_size}/apps)
endforeach()

# The embedded Liberation fonts come under the SIL Open Font License, which
# asks for its text to go with every copy of the fonts.
install(FILES ${TZ4_LIBERATION_LICENCE} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tz4-telemetry
        RENAME LICENSE.liberation-fonts)

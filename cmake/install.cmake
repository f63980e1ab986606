# What `cmake --install` puts on a system, and the Debian package CPack makes of it: the engine
# library with its public C headers and a pkg-config file (the command line installs itself and
# its manual page in cli/).
include(GNUInstallDirs)

install(TARGETS ZorbinaxDll LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/include/zorbinax/zorbinax.h
              ${PROJECT_SOURCE_DIR}/engine/include/zorbinax/records.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zorbinax)

# The prefix is found from the .pc file's own place, so the tree can be installed anywhere.
set(ZORBINAX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZORBINAX_PC_TO_PREFIX /prefix/${ZORBINAX_PC_DIR} /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zorbinax.pc.in ${PROJECT_BINARY_DIR}/zorbinax.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zorbinax.pc DESTINATION ${ZORBINAX_PC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorbinax)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Defragmenter and optimiser for FAT images, devices and simulated Windows volumes")
set(CPACK_PACKAGE_CONTACT "Zorbinax developers <zorbinax@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The screen saver adds X11 and GTK 3 (screensaver/x11/).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libcairo2, libx11-6, libgtk-3-0")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

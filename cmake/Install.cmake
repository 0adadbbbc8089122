# cmake --install puts the two programs in bin/, the ready home in
# share/marlock/ and the manual page in share/man/man1/.
include(GNUInstallDirs)
install(TARGETS marlock marlock-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/home/ftinit ${CMAKE_SOURCE_DIR}/home/drives
        DESTINATION ${CMAKE_INSTALL_DATADIR}/marlock)
install(FILES ${CMAKE_SOURCE_DIR}/man/marlock.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

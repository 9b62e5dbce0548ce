# cmake --install: the server and the milter in sbin, the plug-in and its add-ons in a library folder of their
# own (found by path, never by the dynamic linker), default settings, the service unit, the
# manual pages and the documentation. The working folder of the service holds links to the
# settings it reads and to the tracker library, which the plug-in finds there by name.
set(VORLYN_PLUGIN_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/vorlyn")
set(VORLYN_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/vorlyn")
set(VORLYN_STATE_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/vorlyn")
set(VORLYN_LOG_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/vorlyn")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(default_unit_dir "/lib/systemd/system")  # Debian 12 keeps units there
else()
  set(default_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(VORLYN_SYSTEMD_UNIT_DIR "${default_unit_dir}" CACHE PATH "Where the service unit goes")

install(TARGETS vorlyn-smtpd vorlyn-milter RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS vorlyn quorrel dravix orvik velmar LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vorlyn)

install(FILES packaging/etc/smtpd.ini packaging/etc/milter.ini packaging/etc/MERCURY.INI
  packaging/etc/vorlyn.ini
  DESTINATION ${VORLYN_CONFIG_DIR})
# Password hashes: readable by the service's group only (the package sets the group).
install(FILES packaging/etc/users DESTINATION ${VORLYN_CONFIG_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

configure_file(packaging/daemon.ini.in daemon.ini @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/daemon.ini
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vorlyn)
configure_file(packaging/vorlyn-smtpd.service.in vorlyn-smtpd.service @ONLY)
configure_file(packaging/vorlyn-milter.service.in vorlyn-milter.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorlyn-smtpd.service
  ${CMAKE_CURRENT_BINARY_DIR}/vorlyn-milter.service DESTINATION ${VORLYN_SYSTEMD_UNIT_DIR})
configure_file(packaging/vorlyn.logrotate.in vorlyn.logrotate @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorlyn.logrotate
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d RENAME vorlyn)

install(FILES man/vorlyn-smtpd.8 man/vorlyn-milter.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES man/vorlyn.ini.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES smtpd/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.smtpd.md)
install(FILES milter/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.milter.md)

# The working folders' links: the settings the server, the milter and the plug-in read by
# relative name, and the tracker library (the add-ons dravix.so, orvik.so and velmar.so are
# switched on the same way). The milter's folder lies inside the server's.
install(CODE "
  set(state \"\$ENV{DESTDIR}${VORLYN_STATE_DIR}\")
  foreach(pair \"smtpd.ini;${VORLYN_CONFIG_DIR}/smtpd.ini\"
               \"MERCURY.INI;${VORLYN_CONFIG_DIR}/MERCURY.INI\"
               \"vorlyn.ini;${VORLYN_CONFIG_DIR}/vorlyn.ini\"
               \"quorrel.so;${VORLYN_PLUGIN_DIR}/quorrel.so\"
               \"milter/milter.ini;${VORLYN_CONFIG_DIR}/milter.ini\"
               \"milter/MERCURY.INI;${VORLYN_CONFIG_DIR}/MERCURY.INI\"
               \"milter/vorlyn.ini;${VORLYN_CONFIG_DIR}/vorlyn.ini\"
               \"milter/quorrel.so;${VORLYN_PLUGIN_DIR}/quorrel.so\")
    list(GET pair 0 name)
    list(GET pair 1 target)
    get_filename_component(folder \"\${state}/\${name}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    if(NOT IS_SYMLINK \"\${state}/\${name}\" AND NOT EXISTS \"\${state}/\${name}\")
      message(STATUS \"Linking: \${state}/\${name} -> \${target}\")
      file(CREATE_LINK \"\${target}\" \"\${state}/\${name}\" SYMBOLIC)
    endif()
  endforeach()
")

# cmake --install: the server and the milter in sbin, the plug-in and its add-ons in a library folder of their
# own (found by path, never by the dynamic linker), default settings, the service units, the
# manual pages and the documentation. The working folder of each service holds links to the
# settings it reads and to the tracker library, which the plug-in finds there by name. The
# Debian package splits these files into vorlyn (the libraries and what both servers share),
# vorlyn-smtpd and vorlyn-milter (debian/*.install).
set(VORLYN_PLUGIN_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/vorlyn")
set(VORLYN_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/vorlyn")
set(VORLYN_STATE_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/vorlyn")
set(VORLYN_LOG_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/vorlyn")
# The milter's folders stand apart from the server's: each service has its own user, and
# neither can enter the other's folders.
set(VORLYN_MILTER_STATE_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/vorlyn-milter")
set(VORLYN_MILTER_LOG_DIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/vorlyn-milter")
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
# Password hashes: readable by the server's group only (the package sets the group; until then
# the file is root's alone).
install(FILES packaging/etc/users DESTINATION ${VORLYN_CONFIG_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

configure_file(packaging/daemon.ini.in daemon.ini @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/daemon.ini
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vorlyn)
configure_file(packaging/vorlyn-smtpd.service.in vorlyn-smtpd.service @ONLY)
configure_file(packaging/vorlyn-milter.service.in vorlyn-milter.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorlyn-smtpd.service
  ${CMAKE_CURRENT_BINARY_DIR}/vorlyn-milter.service DESTINATION ${VORLYN_SYSTEMD_UNIT_DIR})
foreach(service vorlyn-smtpd vorlyn-milter)
  configure_file(packaging/${service}.logrotate.in ${service}.logrotate @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${service}.logrotate
    DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d RENAME ${service})
endforeach()

install(FILES man/vorlyn-smtpd.8 man/vorlyn-milter.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES man/vorlyn.ini.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES smtpd/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorlyn-smtpd)
install(FILES milter/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorlyn-milter)

# The working folders' links: the settings the server, the milter and the plug-in read by
# relative name, and the tracker library (the add-ons dravix.so, orvik.so and velmar.so are
# switched on the same way).
install(CODE "
  foreach(pair \"${VORLYN_STATE_DIR}/smtpd.ini;${VORLYN_CONFIG_DIR}/smtpd.ini\"
               \"${VORLYN_STATE_DIR}/MERCURY.INI;${VORLYN_CONFIG_DIR}/MERCURY.INI\"
               \"${VORLYN_STATE_DIR}/vorlyn.ini;${VORLYN_CONFIG_DIR}/vorlyn.ini\"
               \"${VORLYN_STATE_DIR}/quorrel.so;${VORLYN_PLUGIN_DIR}/quorrel.so\"
               \"${VORLYN_MILTER_STATE_DIR}/milter.ini;${VORLYN_CONFIG_DIR}/milter.ini\"
               \"${VORLYN_MILTER_STATE_DIR}/MERCURY.INI;${VORLYN_CONFIG_DIR}/MERCURY.INI\"
               \"${VORLYN_MILTER_STATE_DIR}/vorlyn.ini;${VORLYN_CONFIG_DIR}/vorlyn.ini\"
               \"${VORLYN_MILTER_STATE_DIR}/quorrel.so;${VORLYN_PLUGIN_DIR}/quorrel.so\")
    list(GET pair 0 name)
    list(GET pair 1 target)
    set(name \"\$ENV{DESTDIR}\${name}\")
    get_filename_component(folder \"\${name}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    if(NOT IS_SYMLINK \"\${name}\" AND NOT EXISTS \"\${name}\")
      message(STATUS \"Linking: \${name} -> \${target}\")
      file(CREATE_LINK \"\${target}\" \"\${name}\" SYMBOLIC)
    endif()
  endforeach()
")

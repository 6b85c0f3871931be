# Run by cpack after it installed the files into its staging folder and before it packs them
# (CPACK_PRE_BUILD_SCRIPTS). The Debian package gets its own changelog beside the upstream one,
# and its lintian overrides.
# Then every folder becomes 0755 and every file 0644, or 0755 when it is a program, whatever
# the builder's umask: cpack makes the staging folders with the umask, and the packages carry
# the modes they find.
if(CPACK_SEPSWAP_DEBIAN_CHANGELOG)
  file(COPY ${CPACK_SEPSWAP_DEBIAN_CHANGELOG}
       DESTINATION ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_SEPSWAP_DOCDIR})
  set(overrides ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
  file(MAKE_DIRECTORY ${overrides})
  file(COPY_FILE ${CPACK_SEPSWAP_LINTIAN_OVERRIDES} ${overrides}/sepswap)
endif()
execute_process(COMMAND chmod -R u=rwX,go=rX ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
  COMMAND_ERROR_IS_FATAL ANY)

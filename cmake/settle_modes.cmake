# Run by cpack after it installed the files into its staging folder and before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every folder 0755 and every file 0644, or 0755 when it is a
# program, whatever the builder's umask. cpack makes the staging folders with the umask, and
# the packages carry the modes they find.
execute_process(COMMAND chmod -R u=rwX,go=rX ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
  COMMAND_ERROR_IS_FATAL ANY)

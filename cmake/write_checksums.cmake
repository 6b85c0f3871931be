# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): settles each package
# (settle_package.pl), then writes SHA256SUMS in the folder the packages go to, in the form
# `sha256sum -c SHA256SUMS` reads. The packages are still in cpack's work folder then, and
# are copied from there as they are left here.
set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  # The bytes first made independent of the build's file system, account and umask.
  execute_process(COMMAND perl ${CMAKE_CURRENT_LIST_DIR}/settle_package.pl ${package}
    COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 ${package} sum)
  get_filename_component(name ${package} NAME)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
if(sums)
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
endif()

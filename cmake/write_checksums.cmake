# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): writes SHA256SUMS in the
# folder the packages go to, in the form `sha256sum -c SHA256SUMS` reads. The packages are still
# in cpack's work folder then, with the bytes they will have.
set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 ${package} sum)
  get_filename_component(name ${package} NAME)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
if(sums)
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
endif()

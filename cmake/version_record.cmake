# sepswap_add_version_record(target): compiles src/sepswap.rc into `target`, so that the
# executable carries the program's version record and its application manifest.
function(sepswap_add_version_record target)
  set(rc ${PROJECT_SOURCE_DIR}/src/sepswap.rc)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the manifest beside the script; the build does not see that on its own.
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/sepswap.exe.manifest)
endfunction()

# sepswap_add_version_record(target): compiles src/sepswap.rc into `target`, so that the
# executable carries the program's version record.
function(sepswap_add_version_record target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/sepswap.rc)
endfunction()

# sepswap_add_version_record(target): compiles src/sepswap.rc into `target`, so that the
# executable carries the program's version record and its application manifest. The version in
# the record is the project's (project() in CMakeLists.txt), through a generated header.
function(sepswap_add_version_record target)
  set(rc ${PROJECT_SOURCE_DIR}/src/sepswap.rc)
  set(generated ${CMAKE_BINARY_DIR}/generated)
  string(REPLACE "." "," SEPSWAP_VERSION_COMMAS ${PROJECT_VERSION})
  file(CONFIGURE OUTPUT ${generated}/sepswap_version.h CONTENT
"// Generated from project() in CMakeLists.txt, the one place that states the version.
#define SEPSWAP_VERSION_COMMAS ${SEPSWAP_VERSION_COMMAS}
#define SEPSWAP_VERSION_TEXT \"${PROJECT_VERSION}\"
")
  target_sources(${target} PRIVATE ${rc})
  target_include_directories(${target} PRIVATE ${generated})
  # windres reads the manifest beside the script; the build does not see that on its own.
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/src/sepswap.exe.manifest;${generated}/sepswap_version.h")
endfunction()

# What `cmake --install` and cpack put where: a Debian package of the native program (cpack in
# build/native) and a zip of the Windows program (cpack in build/windows).
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME sepswap)
set(CPACK_PACKAGE_VENDOR "sepswap")
set(CPACK_PACKAGE_CONTACT "sepswap maintainers <maintainers@sepswap.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Convert a tab-delimited text file into a tilde-delimited one")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Packages carry the programs without their symbols and debugging information.
set(CPACK_STRIP_FILES ON)

# Reproducible packages: the same commit gives the same bytes whatever the builder's folder,
# file system, account, umask, time zone or clock. Folders and files get fixed modes, every
# owner is 0, and every recorded time is the last commit's (cmake/package_time.cmake.in), the
# time a link stamps into the Windows program included.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The time: SOURCE_DATE_EPOCH when set; in a source release the commit's time, which
# `git archive` wrote into source_date.txt (.gitattributes); in a git clone of its own (not a
# release unpacked inside some other repository) the last commit's; else, in a copy of a
# clone, the time of the changelog's latest entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/source_date.txt SEPSWAP_ARCHIVE_DATE_EPOCH LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/source_date.txt)
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
  OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_result ERROR_QUIET)
set(SEPSWAP_GIT_CLONE OFF)
if(git_result EQUAL 0 AND NOT SEPSWAP_ARCHIVE_DATE_EPOCH MATCHES "^[0-9]+$")
  file(REAL_PATH ${git_top} git_top)
  file(REAL_PATH ${PROJECT_SOURCE_DIR} project_top)
  if(git_top STREQUAL project_top)
    set(SEPSWAP_GIT_CLONE ON)
  endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SEPSWAP_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(SEPSWAP_ARCHIVE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(SEPSWAP_SOURCE_DATE_EPOCH ${SEPSWAP_ARCHIVE_DATE_EPOCH})
elseif(SEPSWAP_GIT_CLONE)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE SEPSWAP_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE ".*  (.*)$" "\\1" trailer "${trailer}")
  execute_process(COMMAND date -d "${trailer}" +%s
    OUTPUT_VARIABLE SEPSWAP_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/package_time.cmake.in
               ${CMAKE_BINARY_DIR}/package_time.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package_time.cmake)
# Modes whatever the umask, bytes whatever the file system and the account
# (cmake/settle_package.pl), and SHA256SUMS beside the packages.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/settle_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/write_checksums.cmake)

# A release of the source is `scripts/release` (the commit as git archive gives it). cpack's
# source package is a snapshot of the working tree: without the builds, the repository and
# editors' files, and with no SHA256SUMS of its own, which would replace the binary package's
# in the build folder (cmake/package_time.cmake.in).
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_pattern "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "^${source_pattern}/build/" "^${source_pattern}/\\.git(/|$)"
    "^${source_pattern}/\\.cache/" "^${source_pattern}/compile_commands\\.json$" "\\.swp$" "~$")

# The link map names every library whose code the program carries; the notices test compares
# it with the notices shipped.
set(SEPSWAP_LINK_MAP ${CMAKE_BINARY_DIR}/sepswap.map)
target_link_options(sepswap PRIVATE LINKER:-Map=${SEPSWAP_LINK_MAP})

if(WIN32)
  # The PE header's time stamp is the commit's too.
  set_property(TARGET sepswap PROPERTY CXX_LINKER_LAUNCHER
    ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SEPSWAP_SOURCE_DATE_EPOCH})

  # The zip's texts are for someone who downloaded sepswap.exe, with Windows line ends; its
  # manual is written for cmd and PowerShell, not made from the Linux man page.
  set(zip_texts)
  foreach(pair README.txt=packaging/windows/README.txt LICENSE.txt=LICENSE
               THIRD-PARTY-NOTICES.txt=packaging/windows/THIRD-PARTY-NOTICES.txt
               sepswap.txt=packaging/windows/sepswap.txt)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 name)
    list(GET pair 1 source)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${source}
              -DOUTPUT=${CMAKE_BINARY_DIR}/${name} -P ${PROJECT_SOURCE_DIR}/cmake/to_crlf.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/to_crlf.cmake
      COMMENT "Writing ${name}")
    list(APPEND zip_texts ${CMAKE_BINARY_DIR}/${name})
  endforeach()
  add_custom_target(zip_texts ALL DEPENDS ${zip_texts})

  # A release zip with everything side by side at its top.
  install(TARGETS sepswap RUNTIME DESTINATION .)
  install(FILES ${zip_texts} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  include(CPack)
  return()
endif()

set(SEPSWAP_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)

# sepswap_gzip(source output): `output` is `source` compressed the way Debian wants it, with -9n:
# no name and no time stamp in the header, so that every build makes the same bytes.
function(sepswap_gzip source output)
  get_filename_component(name ${output} NAME_WLE)
  set(copy ${SEPSWAP_PACKAGING_DIR}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}")
endfunction()

sepswap_gzip(${PROJECT_SOURCE_DIR}/docs/sepswap.1 ${SEPSWAP_PACKAGING_DIR}/sepswap.1.gz)
# The upstream changelog is NEWS. The Debian package also carries its own changelog, as
# changelog.Debian.gz beside it (a package of upstream software, version 1.0.2.0-1); an install
# without the package has no Debian changelog to carry.
sepswap_gzip(${PROJECT_SOURCE_DIR}/NEWS ${SEPSWAP_PACKAGING_DIR}/changelog.gz)
sepswap_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog
             ${SEPSWAP_PACKAGING_DIR}/changelog.Debian.gz)
add_custom_target(packaging_files ALL
  DEPENDS ${SEPSWAP_PACKAGING_DIR}/sepswap.1.gz ${SEPSWAP_PACKAGING_DIR}/changelog.gz
          ${SEPSWAP_PACKAGING_DIR}/changelog.Debian.gz)
# Added to cpack's staging folder by cmake/settle_modes.cmake, before the modes are set, with
# the package's lintian overrides.
set(CPACK_SEPSWAP_DEBIAN_CHANGELOG ${SEPSWAP_PACKAGING_DIR}/changelog.Debian.gz)
set(CPACK_SEPSWAP_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_SEPSWAP_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides)

# The copyright file in Debian's machine-readable format carries the licence's terms from
# LICENSE (its copyright line is the file's Copyright field): each line indented by one space,
# an empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(FIND "${license}" "Permission is hereby granted" terms_start)
if(terms_start LESS 0)
  message(FATAL_ERROR "LICENSE holds no MIT licence terms")
endif()
string(SUBSTRING "${license}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n" "\n " terms " ${terms}")
# Twice, for empty lines in a row.
string(REPLACE "\n \n" "\n .\n" terms "${terms}")
string(REPLACE "\n \n" "\n .\n" SEPSWAP_LICENSE_TERMS "${terms}")
# What of GCC's run-time the program carries: the start files and the helper of libgcc that the
# processor check calls (the native program needs no other library than libc).
set(SEPSWAP_GCC_NOTICE [=[
 GCC 12's start files and the helpers of libgcc that the compiler calls.
 Copyright the Free Software Foundation, Inc. Licence: GPL-3+ with the GCC
 Runtime Library Exception 3.1, which allows them to be combined with a program
 and the result distributed under terms of the program's choice. The GPL is in
 /usr/share/common-licenses/GPL-3.
 Linked from: libgcc.a crtbeginS.o crtendS.o]=])
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
               ${SEPSWAP_PACKAGING_DIR}/copyright @ONLY)

# Where `man sepswap` and Debian look: the page and the documents gzipped.
install(TARGETS sepswap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, `cmake --install --strip`) drops the compilers' version notes too, as
# Debian's own packages do.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:sepswap>\" COMMAND_ERROR_IS_FATAL ANY)
endif()")
install(FILES ${SEPSWAP_PACKAGING_DIR}/sepswap.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SEPSWAP_PACKAGING_DIR}/changelog.gz ${SEPSWAP_PACKAGING_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
# The Debian revision of the upstream version: 1.0.2.0-1.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The summary above is the first line of the Description field; this is the rest, at most
# 80 columns a line.
set(CPACK_PACKAGE_DESCRIPTION [=[
sepswap reads a tab-delimited text file line by line, replaces every tab by a
tilde and writes each line to the output file (created, or emptied when it
exists) followed by a carriage return and a line feed. Every other byte passes
through unchanged. It counts the lines read and shows the count on the
terminal.

A line ends at a carriage return, and byte 26 (Ctrl+Z) ends the data, as in the
32-bit Windows console program of the same name and behaviour.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends names the packages of the libraries the program loads (the C library alone), as
# dpkg-shlibdeps reads them off the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

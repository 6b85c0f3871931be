# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): writes SHA256SUMS in the
# folder the packages go to, in the form `sha256sum -c SHA256SUMS` reads. The packages are still
# in cpack's work folder then, with the bytes they will have.
set(sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  # cpack gives the members of a .deb (an ar archive) the modes its umask gave their files;
  # they become 0644 whatever the umask. Each member has a 60-byte header (its mode in octal at
  # byte 40) and is padded to an even length.
  if(package MATCHES "\\.deb$")
    execute_process(COMMAND perl -e [=[
      open(my $f, "+<:raw", $ARGV[0]) or die "$ARGV[0]: $!";
      local $/; my $deb = <$f>;
      for (my $at = 8; $at + 60 <= length $deb; ) {
        substr($deb, $at + 40, 8) = sprintf("%-8s", "100644");
        my $size = substr($deb, $at + 48, 10) + 0;
        $at += 60 + $size + ($size % 2);
      }
      seek($f, 0, 0); print $f $deb; close($f) or die;
    ]=] ${package} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(SHA256 ${package} sum)
  get_filename_component(name ${package} NAME)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
if(sums)
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
endif()

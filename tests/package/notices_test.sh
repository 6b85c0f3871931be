#!/usr/bin/env bash
# Compares the libraries a notices file names with those whose code the linker put into the
# program, as its link map tells: every archive that gave a member of code and every start file
# from the system's compiler folders must be named on a "Linked from:" line, and nothing else.
# Members of import libraries (a Windows DLL's stubs: libNAMEh.o, libNAMEt.o, libNAMEs00123.o)
# carry no code of the library and are passed over, as are the program's own archives.
#
#   notices_test.sh LINK_MAP NOTICES_FILE
set -euo pipefail
map=$1
notices=$2

# Archives: the "Archive member included" section lists archive(member) at the start of a row.
archives=$(sed -n '/^Archive member included/,/^\(Allocating common symbols\|Discarded input sections\|Memory Configuration\)/p' "$map" |
  grep -o '^/[^ ()]*\.a([^)]*)' |
  awk -F'[()]' '{ n = split($1, p, "/"); member = $2
                  if (member ~ /^lib[A-Za-z0-9_]*(h|t|s[0-9]+)\.o$/ || p[n] ~ /^libsepswap_/) next
                  print p[n] }' | sort -u)
# Start files: objects the compiler driver loads from the system's folders (not the program's
# own, nor the link-time optimiser's partitions).
starts=$(grep -o '^LOAD /\(usr\|lib\)/[^ ]*\.o$' "$map" | sed 's|.*/||' | sort -u)
linked=$(printf '%s\n%s\n' "$archives" "$starts" | grep -v '^$' | sort -u)
named=$(tr -d '\r' <"$notices" | grep -o 'Linked from:.*' | sed 's/^Linked from://' | tr ' ' '\n' | grep -v '^$' | sort -u)

if [ -z "$linked" ]; then
  echo "no library found in the link map $map" >&2
  exit 1
fi
if [ "$linked" != "$named" ]; then
  echo "the notices in $notices do not match the link map $map" >&2
  echo "linked but not named: $(comm -23 <(echo "$linked") <(echo "$named") | tr '\n' ' ')" >&2
  echo "named but not linked: $(comm -13 <(echo "$linked") <(echo "$named") | tr '\n' ' ')" >&2
  exit 1
fi
echo "linked from: $(tr '\n' ' ' <<<"$linked")"

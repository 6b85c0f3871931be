#!/usr/bin/env bash
# scripts/check-layers on small trees made here: a tree whose folders form layers passes, and
# each way of reaching upwards, sideways or out of the tree is refused with its reason.
#
#   check_layers_test.sh PATH-TO-check-layers
set -uo pipefail

check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree that forms layers, with includes in every form that is allowed: a system header in
# both forms, a name beside the file, a folder below from src/ and by a relative path.
clean_tree() {
  rm -rf "$work/src"
  mkdir -p "$work/src"/{runtime,platform/posix,files,console,app}
  cd "$work/src" || exit 1
  printf '#include <string>\n' >runtime/text.h
  printf '#include "text.h"\n#include "string"\n' >runtime/text.cpp
  printf '#include "runtime/text.h"\n' >platform/file_api.h
  printf '#include "../file_api.h"\n#include <runtime/text.h>\n' >platform/posix/file_api.cpp
  printf '#include "platform/file_api.h"\n#include "../runtime/text.h"\n' >files/reader.h
  printf '#include "reader.h"\n' >files/reader.cpp
  printf '#include "runtime/text.h"\n' >console/display.h
  printf '#  include "files/reader.h"\n#include "console/display.h"\n' >app/main.cpp
  printf '#include "app/../files/reader.h"\n' >main.cpp
  cd - >/dev/null || exit 1
}

clean_tree
if ! out=$("$check" --root "$work/src" 2>&1); then
  echo "FAIL [clean tree]: refused: $out" >&2
  failures=$((failures + 1))
fi

# FILE | LINE added to the clean tree | what the refusal must say
cases=(
  'runtime/text.cpp|#include "../files/reader.h"|runtime/text.cpp includes ../files/reader.h: runtime may include only'
  'runtime/text.cpp|#include <files/reader.h>|includes files/reader.h: runtime'
  'runtime/text.cpp|  #  include   "app/main.cpp"|includes app/main.cpp: runtime'
  'runtime/text.cpp|#include "./files/../app/main.cpp"|includes ./files/../app/main.cpp'
  'files/reader.cpp|#include "console/display.h"|files may include only folders of a layer below its own'
  'files/reader.cpp|#include "../console/display.h"|includes ../console/display.h'
  'platform/posix/file_api.cpp|#include "files/reader.h"|platform/posix may include only'
  'console/display.h|#include "console/../app/main.cpp"|console may include only'
  'files/reader.cpp|#include "../../tests/fakes/fake.h"|includes ../../tests/fakes/fake.h, which leaves src/'
  'runtime/text.h|#include <../outside.h>|includes ../outside.h, which leaves src/'
  'extra/tool.cpp|#include "runtime/text.h"|the folder extra has no layer'
)
for row in "${cases[@]}"; do
  IFS='|' read -r file line want <<<"$row"
  clean_tree
  mkdir -p "$(dirname "$work/src/$file")"
  printf '%s\n' "$line" >>"$work/src/$file"
  status=0
  out=$("$check" --root "$work/src" 2>&1) || status=$?
  if [ "$status" -ne 1 ] || [[ $out != *"$want"* ]]; then
    echo "FAIL [$file: $line]: exit $status, said: $out" >&2
    failures=$((failures + 1))
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "check-layers self-test passed"

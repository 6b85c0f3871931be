#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace sepswap {

// The kernel's rule for an open with O_CREAT of an existing file in a sticky folder
// (protected_regular for regular files, protected_fifos for FIFOs, at `level` 0 off, 1 for
// world-writable folders, 2 for group-writable ones too): the open is refused when the file
// belongs neither to the user opening it nor to the folder's owner. Pure, so that it is tested
// on its own; the backend applies it by hand where an open cannot carry O_CREAT.
constexpr bool StickyFolderRefuses(int level, uid_t user, uid_t fileOwner, mode_t folderMode,
                                   uid_t folderOwner) {
  if (level == 0 || (folderMode & S_ISVTX) == 0) return false;
  if (fileOwner == user || fileOwner == folderOwner) return false;
  return (folderMode & S_IWOTH) != 0 || (level >= 2 && (folderMode & S_IWGRP) != 0);
}

}  // namespace sepswap

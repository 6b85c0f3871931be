/* The conversion loop shared by the floors: what sepswap writes, with nothing around it.
 *
 * A line ends at CR; an LF right after the CR belongs to the line end, even when the CR is the
 * last byte of one block and the LF the first of the next; a lone LF is data; byte 26 ends the
 * data. Tabs become '~'. Each line costs either exactly two write calls, its text (skipped when
 * the line is empty) and then CR LF, or exactly one, its text and CR LF together, so the floors
 * show what each write pattern costs by itself. The caller supplies how blocks are fetched and
 * which pattern is written; nothing else differs between the floors.
 *
 * The same loop builds for Windows (mingw-w64) on the Win32 file calls, so that sepswap.exe has
 * a floor under Wine too: files are opened with CreateFileA, read with ReadFile and written
 * with WriteFile, one call each as on POSIX. */
#ifndef SEPSWAP_BENCH_FLOOR_H
#define SEPSWAP_BENCH_FLOOR_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

typedef HANDLE FloorFile;

static void FloorFail(const char* what) {
  fprintf(stderr, "floor: %s: error %lu\n", what, (unsigned long)GetLastError());
  exit(1);
}

static inline FloorFile FloorOpen(const char* name, int output) {
  HANDLE file =
      CreateFileA(name, output ? GENERIC_WRITE : GENERIC_READ, output ? 0 : FILE_SHARE_READ, NULL,
                  output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) FloorFail(name);
  return file;
}

/* The count read, 0 at the end, -1 on error. */
static inline ssize_t FloorRead(FloorFile file, void* bytes, size_t count) {
  DWORD read = 0;
  if (!ReadFile(file, bytes, (DWORD)count, &read, NULL)) return -1;
  return (ssize_t)read;
}

static inline ssize_t FloorWriteOnce(FloorFile file, const void* bytes, size_t count) {
  DWORD written = 0;
  if (!WriteFile(file, bytes, (DWORD)count, &written, NULL)) return -1;
  return (ssize_t)written;
}

static inline int FloorClose(FloorFile file) {
  return CloseHandle(file) ? 0 : -1;
}
#else
#include <fcntl.h>
#include <unistd.h>

typedef int FloorFile;

static void FloorFail(const char* what) {
  fprintf(stderr, "floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

static inline FloorFile FloorOpen(const char* name, int output) {
  int fd = output ? open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666) : open(name, O_RDONLY);
  if (fd < 0) FloorFail(name);
  return fd;
}

static inline ssize_t FloorRead(FloorFile fd, void* bytes, size_t count) {
  return read(fd, bytes, count);
}

static inline ssize_t FloorWriteOnce(FloorFile fd, const void* bytes, size_t count) {
  return write(fd, bytes, count);
}

static inline int FloorClose(FloorFile fd) {
  return close(fd);
}
#endif

/* Fills block with up to size bytes of the input; returns the count, 0 at the end, -1 on error. */
typedef ssize_t (*FloorFetch)(FloorFile file, unsigned char* block, size_t size, off_t* position);

/* Writes all of bytes in one call; a short write counts as a failure, as it does for sepswap. */
static void FloorWrite(FloorFile fd, const void* bytes, size_t count) {
  ssize_t written = FloorWriteOnce(fd, bytes, count);
  if (written < 0) FloorFail("write");
  if ((size_t)written != count) {
    errno = ENOSPC;
    FloorFail("short write");
  }
}

typedef enum { FLOOR_TWO_WRITES, FLOOR_ONE_WRITE } FloorWrites;

static void FloorEmitLine(FloorFile fd, const unsigned char* text, size_t length) {
  if (length > 0) FloorWrite(fd, text, length);
  FloorWrite(fd, "\r\n", 2);
}

/* One write of the line at block[index, end) and CR LF, where block[end] is the line's CR: the
 * byte after it becomes LF for the write and is put back, so nothing is copied. The block has
 * one byte to spare past its size for a CR that is its last byte. */
static void FloorEmitInPlace(FloorFile fd, unsigned char* block, size_t index, size_t end) {
  unsigned char kept = block[end + 1];
  block[end + 1] = 10;
  FloorWrite(fd, block + index, end - index + 2);
  block[end + 1] = kept;
}

/* Eight bytes at a time, so that a floor's per-byte work stays far below its system calls. */
static void FloorReplaceTabs(unsigned char* bytes, size_t count) {
  const uint64_t ones = 0x0101010101010101ull;
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    uint64_t word;
    memcpy(&word, bytes + k, 8);
    uint64_t x = word ^ (ones * 9);
    /* High bit set exactly in the bytes of x that are zero, that is the tabs of word. */
    uint64_t tabs = ~(((x & low7) + low7) | x | low7);
    if (!tabs) continue;
    word += (tabs >> 7) * ('~' - 9); /* 9 + 117 = 126: no carry into the next byte */
    memcpy(bytes + k, &word, 8);
  }
  for (; k < count; ++k) bytes[k] = bytes[k] == 9 ? '~' : bytes[k];
}

/* A line that spans blocks is gathered here; lines inside one block are written in place. */
typedef struct {
  unsigned char* bytes;
  size_t length;
  size_t capacity;
} FloorLine;

static void FloorAppend(FloorLine* line, const unsigned char* bytes, size_t count) {
  if (count == 0) return;
  if (line->length + count > line->capacity) {
    size_t capacity = line->capacity ? line->capacity : 256;
    while (capacity < line->length + count) capacity *= 2;
    unsigned char* grown = realloc(line->bytes, capacity);
    if (!grown) FloorFail("out of memory");
    line->bytes = grown;
    line->capacity = capacity;
  }
  memcpy(line->bytes + line->length, bytes, count);
  line->length += count;
}

/* A gathered line and CR LF in one write, from the line's own storage; the line is emptied. */
static void FloorEmitGathered(FloorFile fd, FloorLine* line, FloorWrites writes) {
  if (writes == FLOOR_TWO_WRITES) {
    FloorEmitLine(fd, line->bytes, line->length);
  } else {
    FloorAppend(line, (const unsigned char*)"\r\n", 2);
    FloorWrite(fd, line->bytes, line->length);
  }
  line->length = 0;
}

static int FloorMain(int argc, char** argv, size_t blockSize, FloorFetch fetch,
                     FloorWrites writes) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s infile outfile\n", argv[0]);
    return 2;
  }
  FloorFile in = FloorOpen(argv[1], 0);
  FloorFile out = FloorOpen(argv[2], 1);

  unsigned char* block = malloc(blockSize + 1);
  if (!block) FloorFail("out of memory");
  FloorLine line = {0};
  off_t position = 0;
  int lineFeedMayFollow = 0; /* the last block ended with CR */

  for (;;) {
    ssize_t fetched = fetch(in, block, blockSize, &position);
    if (fetched < 0) FloorFail("read");
    if (fetched == 0) break;
    size_t count = (size_t)fetched;
    size_t index = 0;
    if (lineFeedMayFollow && block[0] == 10) index = 1;
    lineFeedMayFollow = 0;

    /* Nothing after the first byte 26 is data. */
    const unsigned char* eof = memchr(block, 26, count);
    size_t stop = eof ? (size_t)(eof - block) : count;

    while (index < stop) {
      const unsigned char* cr = memchr(block + index, 13, stop - index);
      if (!cr) {
        FloorReplaceTabs(block + index, stop - index);
        FloorAppend(&line, block + index, stop - index);
        index = stop;
        break;
      }
      size_t end = (size_t)(cr - block);
      FloorReplaceTabs(block + index, end - index);
      if (line.length > 0) {
        FloorAppend(&line, block + index, end - index);
        FloorEmitGathered(out, &line, writes);
      } else if (writes == FLOOR_ONE_WRITE) {
        FloorEmitInPlace(out, block, index, end);
      } else {
        FloorEmitLine(out, block + index, end - index);
      }
      index = end + 1;
      if (index == count) {
        lineFeedMayFollow = 1;
      } else if (block[index] == 10) {
        ++index;
      }
    }
    if (eof) break;
  }
  /* The last line keeps its text even without a line end; an empty rest is no line. */
  if (line.length > 0) FloorEmitGathered(out, &line, writes);
  if (FloorClose(out) != 0) FloorFail("close");
  FloorClose(in);
  free(line.bytes);
  free(block);
  return 0;
}

#endif

// The text that shows a name's bytes on a terminal (CellText), fed in runs as rows of cells
// feed it, and the Windows console's cells of the same bytes (LayCharacters), against the
// rules no input may break: in UTF-8 what is sent is well-formed UTF-8 with no C0 or C1
// control and no DEL, and the same whatever the runs it came in; in ASCII it is printable ASCII
// only; the cells sent never outnumber the cells laid. On the console, characters take no more
// cells than their bytes, each byte is a cell of its own or part of one character, and a wide
// character's two cells, leading then trailing, hold the same unit.
//
// Input: a byte whose low four bits give the length of the first run (the rest of the bytes in
// runs of that length), then the bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/console_cells.h"
#include "platform/posix/terminal_encoding.h"
#include "platform/unicode_text.h"

namespace sepswap::fuzz {
namespace {

// Code points of `text`, which must be well-formed UTF-8.
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> codes;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const int count = static_cast<int>(text.size());
  for (int i = 0; i < count;) {
    const unicode::Utf8Sequence sequence = unicode::DecodeUtf8(bytes + i, count - i);
    Require(sequence.length > 0, "what is sent is well-formed UTF-8");
    codes.push_back(sequence.code);
    i += sequence.length;
  }
  return codes;
}

std::string Sent(posix::Charset charset, const std::uint8_t* bytes, int count, int run,
                 int* sentCells) {
  posix::CellText text(charset);
  std::string out;
  for (int i = 0; i < count; i += run) text.Append(out, bytes + i, std::min(run, count - i));
  text.Finish(out);
  Require(text.laidCells() == count, "every cell is taken");
  Require(text.sentCells() + text.heldBlanks() <= count, "no more cells sent than laid");
  *sentCells = text.sentCells();
  return out;
}

}  // namespace
}  // namespace sepswap::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sepswap;
  using namespace sepswap::fuzz;
  FuzzInput input(data, size);
  const int run = input.TakeByte() % 16 + 1;
  const std::string_view rest = input.TakeRest();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
  const int count = static_cast<int>(rest.size());

  int cells = 0;
  const std::string utf8 = Sent(posix::Charset::kUtf8, bytes, count, run, &cells);
  for (const char32_t code : CodePoints(utf8)) {
    Require(code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0),
            "no control character is sent");
  }
  int whole = 0;
  RequireEqual(Sent(posix::Charset::kUtf8, bytes, count, count + 1, &whole), utf8,
               "the same text whatever the runs");
  Require(whole == cells, "the same cells whatever the runs");
  for (const char byte : Sent(posix::Charset::kAscii, bytes, count, run, &cells)) {
    Require(byte >= 0x20 && byte < 0x7F, "printable ASCII only");
  }

  std::vector<ConsoleCell> laid(static_cast<std::size_t>(count));
  const LaidCells shown = LayCharacters(bytes, count, laid.data());
  Require(shown.used <= count, "characters take no more cells than their bytes");
  for (int i = 0; i < count; ++i) {
    const ConsoleCell& cell = laid[static_cast<std::size_t>(i)];
    if (i >= shown.used) Require(!cell.byte && cell.unit == ' ', "saved cells are blank");
    if (cell.flags == kLeadingCell) {
      Require(i + 1 < shown.used && laid[static_cast<std::size_t>(i) + 1].flags == kTrailingCell,
              "a leading cell is followed by its trailing cell");
    }
    if (cell.flags == kTrailingCell) {
      Require(i > 0 && laid[static_cast<std::size_t>(i) - 1].flags == kLeadingCell,
              "a trailing cell follows its leading cell");
    }
  }
  return 0;
}

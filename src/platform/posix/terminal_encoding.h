#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console_api.h"
#include "platform/unicode_text.h"
#include "platform/win_types.h"

namespace sepswap::posix {

// Where a terminal's cursor stands, in the screen coordinates the backend keeps. The column is
// not known at the start of a run (the cursor may stand anywhere on its row) nor after a cell
// was laid in the last column, where terminals differ on what the next move does until a
// carriage return settles it.
struct TerminalCursor {
  int column = 0;
  int row = 0;
  bool columnKnown = false;
};

// Follows the cursor over `count` cells just laid from it on a screen `columns` wide. In the
// last column the terminal owes a wrap, and terminals differ on what the next move does from
// there, so the column is no longer known until a carriage return settles it.
void AdvanceCursor(TerminalCursor& cursor, int count, int columns);

// What to send so that the terminal receives a carriage return and a line feed: both, or the
// line feed alone where the terminal's output processing adds the carriage return itself
// (ONLCR), so that a row never ends in CR CR LF.
enum class RowEnd { kCrLf, kLf };

// Appends `count` row ends: from column 0, the cursor goes down that many rows, scrolling where
// the screen ends rather than stopping as a cursor-down would.
void AppendRowEnds(std::string& out, int count, RowEnd rowEnd);

// Appends the moves that take the terminal's cursor from `cursor` to (column, row) relative to
// where it stands, and sets `cursor` there: nothing when it is already there; down by row ends
// (AppendRowEnds); up by cursor-up; along the row by carriage return, cursor-forward and
// cursor-back.
void AppendMove(std::string& out, TerminalCursor& cursor, int column, int row,
                RowEnd rowEnd = RowEnd::kCrLf);

// The bytes that begin a display on a fresh row wherever the cursor stands, without asking
// where that is. On a screen whose width is known, a screen's width of spaces, a carriage
// return and an erase to the end of the row: from column 0 the spaces stop at the right edge,
// where terminals defer the wrap, and the carriage return comes back to the same row; from any
// other column they wrap, so the partial line above stays whole. Where the width is only
// assumed, spaces may stop short of the true edge and the erase would take the partial line,
// so a row end starts the display on the row below, at the cost of an empty row when the cursor
// was at column 0. Leaves the cursor at column 0 of a blank row, in the terminal's default
// colours.
void AppendFreshRow(std::string& out, int columns, bool widthKnown, RowEnd rowEnd);

// The erase from the cursor to the end of its row, in the colours last set.
inline constexpr const char* kEraseToEndOfRow = "\x1b[K";
// The SGR reset: the terminal's own default colours, no underscore, no reverse video.
inline constexpr const char* kResetColours = "\x1b[0m";

// The character set of the terminal, which is the locale's: UTF-8, or anything else, which is
// shown in printable ASCII only.
enum class Charset { kAscii, kUtf8 };

// Whether `byte` is a cell that shows blank on a terminal of `charset`: a space, and in UTF-8
// the byte 0 too, whose code page 437 glyph is blank.
bool IsBlankByte(std::uint8_t byte, Charset charset);

// The text that shows byte cells on a terminal of one character set, taken a run of cells at a
// time. In UTF-8 the text is extended grapheme clusters: a printable character shows as itself
// with the combining marks, variation selectors, ZWJ sequences, jamo and vowel signs that join
// it, each cluster as wide as its characters make it by the Unicode tables (a variation
// selector 16 makes an emoji 2 cells wide, and a ZWJ sequence is as wide as its first emoji);
// every other byte shows as its code page 437 glyph, as do formatting characters that would
// change how the text around them shows. Elsewhere a byte outside printable ASCII shows as '?'.
// No byte becomes a control character in either: no ESC, no C0 or C1 control.
//
// Runs taken one after another are one text: a UTF-8 sequence that the end of a run cuts short
// is held back and completed by the next run, and a cluster goes on into it, so that a text laid
// over several rows reaches the terminal whole and the terminal wraps it itself. Blank cells
// are held back too, and sent only when something shown follows them.
class CellText {
 public:
  explicit CellText(Charset charset) : charset_(charset) {}

  // Appends what shows `count` more byte cells.
  void Append(std::string& out, const std::uint8_t* bytes, int count);
  // Appends what is held back of an incomplete sequence, as its glyphs: nothing completes it.
  // The blank cells held back stay unsent.
  void Finish(std::string& out);

  int laidCells() const { return laid_; }  // byte cells taken
  int sentCells() const { return sent_; }  // the cells of what was sent, blanks included
  int heldBlanks() const { return held_; }
  // True while each byte sent took one cell, so the terminal's column is known.
  bool exact() const { return exact_; }

 private:
  void SendBlanks(std::string& out);
  void TakeCodePoint(std::string& out, const std::uint8_t* bytes, int length, char32_t code);
  void SendGlyph(std::string& out, std::uint8_t byte);

  Charset charset_;
  std::uint8_t carried_[4] = {};  // an incomplete sequence at the end of the last run
  int carriedCount_ = 0;
  unicode::ClusterBreaks breaks_;
  bool clusterShown_ = false;         // the open cluster began with a character shown as itself
  bool clusterPictographic_ = false;  // ... with an emoji, which tags may follow
  bool clusterWidenable_ = false;     // ... 1 cell wide, which a variation selector 16 widens
  bool afterZwj_ = false;             // the last code point sent was a ZWJ in the cluster
  int held_ = 0;
  int laid_ = 0;
  int sent_ = 0;
  bool exact_ = true;
};

// What shows a segment of byte cells: the text up to the segment's trailing blank cells,
// which take `shownCells` cells of the segment; `exact` when each byte took one cell, so the
// terminal's column is known after it.
struct SegmentText {
  int shownCells = 0;
  bool exact = true;
};

// Appends what shows `count` byte cells of one row segment (all in one attribute) as CellText
// shows them, an incomplete sequence at its end as glyphs; the cells the characters save are
// blank cells at the end of the segment, so the segment still takes one cell a byte.
SegmentText AppendSegment(std::string& out, const std::uint8_t* bytes, int count, Charset charset);

// A cell of a row kept for a plain terminal: its byte, and whether it begins a segment.
struct PlainCell {
  std::uint8_t byte = ' ';
  bool startsSegment = true;
};

// Appends a plain terminal's row: each segment as AppendSegment shows it, the blank cells
// between them as spaces, and nothing for the blank cells that end the row.
void AppendPlainRow(std::string& out, const std::vector<PlainCell>& cells, Charset charset);

// Appends the SGR sequence that shows cells in `attribute`: the console's colours in the ANSI
// ones (bit 3 the bright set), underscore and reverse video. The normal colours are the
// terminal's own default colours, whatever its theme.
void AppendAttribute(std::string& out, win::WORD attribute);

// True when `attribute` is shown by the SGR reset alone: nothing needs resetting after it, and
// a blank cell in it is what an erase in the terminal's default colours leaves.
bool IsPlainAttribute(win::WORD attribute);

// True when an erase in the colours of `attribute`, whatever they are, shows its blank cells as
// laid: no underscore and no reverse video, which an erase does not carry. Weaker than
// IsPlainAttribute, which also asks for the default colours.
bool ErasesAsBlank(win::WORD attribute);

}  // namespace sepswap::posix

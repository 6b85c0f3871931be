#include "app/main_procedure.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "app/startup.h"
#include "cmdline/command_tail.h"
#include "cmdline/field_splitter.h"
#include "console/number_format.h"
#include "files/line_reader.h"
#include "files/line_writer.h"
#include "runtime/extended.h"
#include "runtime/text_replace.h"
#include "runtime/text_units.h"

namespace sepswap {
namespace {

constexpr std::string_view kFieldDelimiter = " ";
constexpr std::string_view kNoInputFile = "No input file: ";
constexpr std::string_view kCannotCreateOutputFile = "Cannot create output file: ";
constexpr std::string_view kCannotReadInputFile = "Cannot read input file: ";
constexpr std::string_view kCannotWriteOutputFile = "Cannot write output file: ";
constexpr std::string_view kLinesCaption = "  # Lines: ";
constexpr std::int32_t kRecordLength = 128;
constexpr std::uint16_t kRecordBase = 1;

enum class Outcome {
  kNoInput,      // the input could not be opened
  kNoOutput,     // the output could not be created
  kConverted,    // the whole input was converted
  kReadFailed,   // reading the input failed before its end
  kWriteFailed,  // a line could not be converted or written, or the output not closed
};

win::DWORD ExitCode(Outcome outcome) {
  return outcome == Outcome::kReadFailed || outcome == Outcome::kWriteFailed ? 1 : 0;
}

// What one run of the converter holds from the names it takes to the count it shows.
struct ConversionState {
  TextValue inputName;
  TextValue outputName;
  FileNumber inputNumber = 0;
  FileNumber outputNumber = 0;
  TextValue lineText;  // the line last read; its tabs are replaced where it stands
  LineCount lineCount = 0;
  TextUnits units = TextUnits::kBytes;  // what the input is read and the output written in
};
// The count a run shows is this counter: narrower, it would wrap on a large input unseen.
static_assert(std::is_same_v<decltype(ConversionState::lineCount), LineCount>);

// The end of an input of wide units: bytes after its last whole unit (a length that is not a
// whole number of units) are no unit and no line; they are kept as they stand, the last bytes of
// the output, after the last line end. An input of bytes has nothing after its last line.
Outcome FinishInput(RunState& run, ConversionState& state, ErrorSlot& slot) {
  if (state.units == TextUnits::kBytes) return Outcome::kConverted;
  slot.ClearErrorNumber();  // the end of the data, which ended the loop
  ReadTrailingBytes(run.channels, state.inputNumber, state.lineText, slot);
  if (slot.ReadErrorNumber() != errors::kNone) return Outcome::kReadFailed;
  WriteText(run.channels, state.outputNumber, TextValue::Borrow(state.lineText.View()), slot);
  if (slot.ReadErrorNumber() != errors::kNone) return Outcome::kWriteFailed;
  return Outcome::kConverted;
}

// A read that failed inside a long line, some of whose pieces are written: a disk output is cut
// back to where that line began, so that it holds the lines before it whole, as for a short
// line. Any other output keeps the pieces its reader has had; a failure to cut changes nothing
// of the outcome.
Outcome ReadFailedInLine(RunState& run, ConversionState& state,
                         std::optional<std::uint64_t> lineStart) {
  if (lineStart) {
    ErrorSlot cutSlot;
    CutOutputBack(run.channels, state.outputNumber, *lineStart, cutSlot);
  }
  return Outcome::kReadFailed;
}

// Copies the input to the output line by line until the input ends or a step fails. The slot
// is read after every read and after every pass's writes, so that a failure ends the run with
// the lines before it whole in the output and is reported rather than lost. A line is read,
// replaced and written in pieces (ReadLinePiece), so memory stays bounded whatever its length;
// a line of one piece is written with its line end in one write, as every line short enough.
Outcome ConvertLines(RunState& run, ConversionState& state, ErrorSlot& slot) {
  TextAllocator& allocator = run.platform.allocator;
  constexpr std::uint32_t kTab = 9;
  constexpr std::uint32_t kTilde = '~';
  // The input's first bytes decide its units: bytes, or 16-bit or 32-bit units after a mark.
  // Each line is read, replaced and written in them, so the output keeps the input's form.
  state.units = ReadTextUnits(run.channels, state.inputNumber, slot);
  if (slot.ReadErrorNumber() != errors::kNone) return Outcome::kReadFailed;
  // Where the line being written began in a disk output, once a piece of it is written.
  std::optional<std::uint64_t> lineStart;
  bool insideLine = false;
  // The display learns the count as it grows and decides itself when to show it.
  ReportLineCount(run.liveCount, state.lineCount);
  for (;;) {
    // Every piece is read into the same text, whose storage is reused from piece to piece.
    bool lineGoesOn = false;
    ReadLinePiece(run.channels, state.inputNumber, state.lineText, lineGoesOn, slot);
    const ErrorNumber readError = slot.ReadErrorNumber();
    if (readError == errors::kPastEnd) return FinishInput(run, state, slot);
    if (readError != errors::kNone) return ReadFailedInLine(run, state, lineStart);
    // The piece is ours and not needed unchanged, so its tabs are replaced where it stands,
    // while its bytes are still in the cache; the bytes are those of ReplaceAll(line, tab,
    // "~"); in wide units each unit 9 becomes 126. A piece ends between two units.
    ReplaceUnitInPlace(state.lineText, state.units, kTab, kTilde, allocator, slot);
    // A replacement without storage is not written: an empty line in its place would be wrong.
    if (slot.ReadErrorNumber() != errors::kNone) return Outcome::kWriteFailed;
    if (lineGoesOn) {
      if (!insideLine) lineStart = OutputOffset(run.channels, state.outputNumber);
      insideLine = true;
      WriteText(run.channels, state.outputNumber, TextValue::Borrow(state.lineText.View()), slot);
      // The count holds the line whose write failed, as for a line of one piece.
      if (slot.ReadErrorNumber() != errors::kNone) {
        ++state.lineCount;
        return Outcome::kWriteFailed;
      }
      continue;
    }
    // One platform write for the text and its line end: the line reaches the system whole and
    // at once, and nothing is held back for a later line. The line end goes in the room after
    // the text, part of the line's storage: a shortage of it fails the read, not counted.
    if (!WriteLine(run.channels, state.outputNumber, state.lineText, state.units, slot)) {
      return ReadFailedInLine(run, state, lineStart);
    }
    insideLine = false;
    lineStart.reset();
    ++state.lineCount;
    if (slot.ReadErrorNumber() != errors::kNone) return Outcome::kWriteFailed;
    ReportLineCount(run.liveCount, state.lineCount);
  }
}

Outcome OpenAndConvert(RunState& run, ConversionState& state, ErrorSlot& slot) {
  TextAllocator& allocator = run.platform.allocator;
  const TextValue delimiter = TextValue::Literal(kFieldDelimiter);
  // Both names are taken before any file is touched, each from a fresh copy of the tail. A name
  // that could not be formed refuses the run: without storage for the field the splitter hands
  // back the whole tail, which names another file (or none).
  state.inputName =
      ParseField(CommandTail(run.tailStart, allocator, slot), delimiter, 1, allocator, slot);
  if (slot.ReadErrorNumber() != errors::kNone) {
    state.inputName = TextValue();
    return Outcome::kNoInput;
  }
  state.outputName =
      ParseField(CommandTail(run.tailStart, allocator, slot), delimiter, 2, allocator, slot);
  if (slot.ReadErrorNumber() != errors::kNone) {
    state.outputName = TextValue();
    return Outcome::kNoOutput;
  }

  state.inputNumber = NextFreeFileNumber(run.channels);
  slot.ClearErrorNumber();
  OpenChannel(run.channels, state.inputNumber, TextValue::Borrow(state.inputName.View()),
              kInputMode, kRecordLength, std::nullopt, kRecordBase, slot);
  if (slot.ReadErrorNumber() != errors::kNone) return Outcome::kNoInput;

  state.outputNumber = NextFreeFileNumber(run.channels);
  slot.ClearErrorNumber();
  OpenChannel(run.channels, state.outputNumber, TextValue::Borrow(state.outputName.View()),
              kOutputMode, kRecordLength, std::nullopt, kRecordBase, slot);
  if (slot.ReadErrorNumber() != errors::kNone) return Outcome::kNoOutput;

  return ConvertLines(run, state, slot);
}

void ShowMessage(ConsoleDisplay& display, std::string_view message, const TextValue& name) {
  DisplayText(display, TextValue::Literal(message));
  DisplayText(display, TextValue::Borrow(name.View()));
  DisplayNewLine(display);
}

}  // namespace

void MainProcedure(RunState& run) {
  ErrorSlot slot;
  ConversionState state;
  Outcome outcome = OpenAndConvert(run, state, slot);

  // The files are closed before anything is shown, so that a failure to finish the output
  // (setting its end, closing it) is reported like any other write failure. A number that
  // holds no channel is passed over.
  CloseChannel(run.channels, state.inputNumber, slot);
  slot.ClearErrorNumber();
  CloseChannel(run.channels, state.outputNumber, slot);
  if (outcome == Outcome::kConverted && slot.ReadErrorNumber() != errors::kNone) {
    outcome = Outcome::kWriteFailed;
  }

  // The count shown while the run worked gives way to the rows of its end.
  EndLiveCount(run.liveCount);
  ConsoleDisplay& display = run.display;
  switch (outcome) {
    case Outcome::kNoInput:
      ShowMessage(display, kNoInputFile, state.inputName);
      break;
    case Outcome::kNoOutput:
      ShowMessage(display, kCannotCreateOutputFile, state.outputName);
      break;
    case Outcome::kReadFailed:
      ShowMessage(display, kCannotReadInputFile, state.inputName);
      break;
    case Outcome::kWriteFailed:
      ShowMessage(display, kCannotWriteOutputFile, state.outputName);
      break;
    case Outcome::kConverted:
      break;
  }
  ShowLineCount(display, state.lineCount);
  ShutDown(run, ExitCode(outcome));
}

void ShowLineCount(ConsoleDisplay& display, LineCount count) {
  DisplayText(display, TextValue::Literal(kLinesCaption));
  DisplayNumber(display, Extended::FromUnsigned(count));
  DisplayNewLine(display);
}

}  // namespace sepswap

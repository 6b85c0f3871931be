#include "platform/posix/posix_console_api.h"

#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/posix/cp437_glyphs.h"

namespace sepswap {

// The screen model.
//
// A terminal is never asked where its cursor is: an answer comes back through the terminal's
// input, where it races with the user's keys, with other programs reading the same terminal
// and with a slow link, and a program that reads it must change the terminal's settings. So
// the backend keeps the console's cursor itself. A run starts at column 0 of the bottom row,
// and every operation is carried out relative to where the backend left the terminal's cursor:
// it moves there with carriage returns, line feeds and cursor-up, -forward and -back, and lays
// its cells. When the real cursor is higher than the bottom row, as after `clear`, everything
// lands the same rows below it: the line feeds that scroll the screen from the bottom row just
// move the cursor down there, and relative to the cursor the screen is the same either way.
//
// The bytes of every operation are kept and reach the terminal in one write when the process
// ends, with the cursor put where the console's cursor is: a terminal shared with other runs
// gets each run's display whole, and between two runs' writes the cursor stands where the
// first left it. The display begins on a fresh row (see AppendFreshRow), so a partial line in
// front of it stays whole. Rows and rests of rows that the console shows blank are erased
// rather than painted with spaces, so that copying a message takes no trailing blanks and a
// narrower window does not rewrap them. Every row end is CR LF as the terminal receives it.
//
// The console lays a cell a byte; the terminal shows characters, which may take fewer cells.
// So the text of cells laid one after another (a message's caption and its name, the rows of a
// long name, with the scrolls between them) is one flow: sent without a move between its
// parts, a UTF-8 sequence and a grapheme cluster carried from one part to the next, and
// wrapped by the terminal where its own row ends. The cells the characters saved are blank
// after the flow's end, where the console has them too, and the terminal's scrolls are its own
// wraps. Moves are relative, so the rows the flow takes on the terminal may be fewer than the
// console's without anything after it landing elsewhere than below it.
//
// A plain terminal (TERM unset, empty or dumb) understands no sequence: the rows the run lays
// are kept as cells and sent as text, each row ended by CR LF, the rows of one text as one line,
// and the first after a row end of its own.
//
// The cursor is put back with moves rather than saved and restored (ESC 7, ESC 8): the
// terminal has a single save slot, which the shell's prompt or another run in the same
// terminal may be using, and the model knows where the cursor belongs anyway.

namespace {

int FdOf(win::HANDLE handle) {
  if (handle == 0 || handle > 0x7FFFFFFF) return -1;
  return static_cast<int>(handle - 1);
}

win::HANDLE HandleOf(int fd) {
  return static_cast<win::HANDLE>(fd) + 1;
}

// The widest gap of blank cells crossed with spaces rather than a cursor move.
constexpr int kLongestSpaceGap = 8;

// A size the environment gives, for a terminal that does not know its own; `fallback` when the
// variable is not a number of cells.
int SizeFromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  int number = 0;
  for (const char* digit = value; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return fallback;
    number = number * 10 + (*digit - '0');
    if (number > 0x7FFF) return fallback;
  }
  return number > 0 ? number : fallback;
}

}  // namespace

TerminalType TerminalType::FromEnvironment() {
  TerminalType type;
  const char* term = std::getenv("TERM");
  type.plain = term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
  const char* codeset = ::nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr &&
                    (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
  type.charset = utf8 ? posix::Charset::kUtf8 : posix::Charset::kAscii;
  return type;
}

PosixConsoleApi::PosixConsoleApi(int inputFd, int outputFd, int errorFd, TerminalType type)
    : inputFd_(inputFd), outputFd_(outputFd), errorFd_(errorFd), type_(type) {}

PosixConsoleApi::~PosixConsoleApi() {
  Flush();
}

win::HANDLE PosixConsoleApi::GetStdHandle(win::DWORD which) {
  int fd = -1;
  if (which == win::STD_INPUT_HANDLE) fd = inputFd_;
  if (which == win::STD_OUTPUT_HANDLE) fd = outputFd_;
  if (which == win::STD_ERROR_HANDLE) fd = errorFd_;
  if (fd < 0) return win::INVALID_HANDLE_VALUE;
  if (::fcntl(fd, F_GETFD) == -1) return 0;  // no such standard handle
  return HandleOf(fd);
}

bool PosixConsoleApi::GetConsoleMode(win::HANDLE console, win::DWORD* mode) {
  const int fd = FdOf(console);
  if (fd < 0 || ::isatty(fd) != 1) return false;
  if (!IsInput(fd)) {
    *mode = outputMode_;
    return true;
  }
  if (!inputMode_) {
    // Until a mode is set, the one the terminal's own settings stand for (read, never written).
    termios modes{};
    if (::tcgetattr(fd, &modes) != 0) return false;
    win::DWORD value = 0;
    if ((modes.c_lflag & ISIG) != 0) value |= win::ENABLE_PROCESSED_INPUT;
    if ((modes.c_lflag & ICANON) != 0) value |= win::ENABLE_LINE_INPUT;
    if ((modes.c_lflag & ECHO) != 0) value |= win::ENABLE_ECHO_INPUT;
    inputMode_ = value;
  }
  *mode = *inputMode_;
  return true;
}

// Both modes are only remembered. A terminal always processes and wraps its output; and the
// terminal's input settings belong to the shell and to the job in the foreground: changing them
// would race with other runs on the same terminal, stop a run in the background, and leave them
// changed when the process is killed. Ctrl+C therefore ends a run as it ends any program.
bool PosixConsoleApi::SetConsoleMode(win::HANDLE console, win::DWORD mode) {
  const int fd = FdOf(console);
  if (fd < 0 || ::isatty(fd) != 1) return false;
  if (IsInput(fd)) {
    inputMode_ = mode;
  } else {
    outputMode_ = mode;
  }
  return true;
}

win::HANDLE PosixConsoleApi::CreateFileA(const char* name, win::DWORD /*desiredAccess*/,
                                         win::DWORD /*shareMode*/,
                                         win::DWORD /*creationDisposition*/,
                                         win::DWORD /*flagsAndAttributes*/) {
  if (std::strcmp(name, "CONIN$") != 0) return win::INVALID_HANDLE_VALUE;
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return win::INVALID_HANDLE_VALUE;
  consoleInputs_.push_back(fd);
  return HandleOf(fd);
}

bool PosixConsoleApi::GetConsoleCursorInfo(win::HANDLE console, win::CONSOLE_CURSOR_INFO* info) {
  if (ScreenFd(console) < 0) return false;
  *info = cursorShape_;  // a terminal cannot be asked; this is what was last set
  return true;
}

// Remembered, never shown: a hidden cursor is a setting of the terminal that a killed run would
// leave behind, and the display only ever asks for a visible one, which the cursor already is.
bool PosixConsoleApi::SetConsoleCursorInfo(win::HANDLE console,
                                           const win::CONSOLE_CURSOR_INFO& info) {
  if (ScreenFd(console) < 0 || info.dwSize < 1 || info.dwSize > 100) return false;
  cursorShape_ = info;
  return true;
}

bool PosixConsoleApi::GetConsoleScreenBufferInfo(win::HANDLE console,
                                                 win::CONSOLE_SCREEN_BUFFER_INFO* info) {
  const int fd = ScreenFd(console);
  ScreenSize size;
  if (fd < 0) return false;
  ReadScreen(fd, &size);
  const auto columns = static_cast<std::int16_t>(size.columns);
  const auto rows = static_cast<std::int16_t>(size.rows);
  info->dwSize = win::COORD{columns, rows};
  info->dwCursorPosition = cursor_;
  info->wAttributes = kDefaultAttribute;
  info->srWindow = win::SMALL_RECT{0, 0, static_cast<std::int16_t>(columns - 1),
                                   static_cast<std::int16_t>(rows - 1)};
  info->dwMaximumWindowSize = info->dwSize;
  return true;
}

bool PosixConsoleApi::WriteConsoleOutputA(win::HANDLE console, const win::CHAR_INFO* cells,
                                          win::COORD bufferSize, win::COORD bufferCoord,
                                          win::SMALL_RECT* writeRegion) {
  const int fd = ScreenFd(console);
  ScreenSize size;
  if (fd < 0) return false;
  ReadScreen(fd, &size);
  if (bufferCoord.X < 0 || bufferCoord.Y < 0 || bufferCoord.X >= bufferSize.X ||
      bufferCoord.Y >= bufferSize.Y) {
    return false;
  }
  const win::SMALL_RECT asked = *writeRegion;
  const int left = std::max<int>(asked.Left, 0);
  const int top = std::max<int>(asked.Top, 0);
  const int right = std::min({static_cast<int>(asked.Right), size.columns - 1,
                              asked.Left + bufferSize.X - bufferCoord.X - 1});
  const int bottom = std::min({static_cast<int>(asked.Bottom), size.rows - 1,
                               asked.Top + bufferSize.Y - bufferCoord.Y - 1});
  *writeRegion =
      win::SMALL_RECT{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                      static_cast<std::int16_t>(right), static_cast<std::int16_t>(bottom)};
  if (left > right || top > bottom) return true;

  Begin(fd, size);
  for (int row = top; row <= bottom; ++row) {
    const int sourceRow = bufferCoord.Y + row - asked.Top;
    const int sourceColumn = bufferCoord.X + left - asked.Left;
    const win::CHAR_INFO* source = cells + sourceRow * bufferSize.X + sourceColumn;
    if (type_.plain) {
      KeepRow(row, left, right, source, size.columns);
    } else {
      LayRow(row, left, right, source, size.columns);
    }
  }
  return true;
}

bool PosixConsoleApi::ScrollConsoleScreenBufferA(win::HANDLE console,
                                                 const win::SMALL_RECT& scrollRectangle,
                                                 const win::SMALL_RECT* clipRectangle,
                                                 win::COORD destinationOrigin,
                                                 const win::CHAR_INFO& fill) {
  const int fd = ScreenFd(console);
  ScreenSize size;
  if (fd < 0) return false;
  ReadScreen(fd, &size);
  const int left = std::max<int>(scrollRectangle.Left, 0);
  const int top = std::max<int>(scrollRectangle.Top, 0);
  const int right = std::min<int>(scrollRectangle.Right, size.columns - 1);
  const int bottom = std::min<int>(scrollRectangle.Bottom, size.rows - 1);
  const int destinationTop = destinationOrigin.Y + (top - scrollRectangle.Top);
  const int destinationLeft = destinationOrigin.X + (left - scrollRectangle.Left);
  const bool wholeClip =
      clipRectangle == nullptr ||
      (clipRectangle->Left <= 0 && clipRectangle->Top <= 0 &&
       clipRectangle->Right >= size.columns - 1 && clipRectangle->Bottom >= size.rows - 1);
  // A terminal can move only whole rows of its screen, and only up: the one scroll the display
  // makes. On a screen of one row that is the rectangle just below it, which moves nothing into
  // the screen: the terminal scrolls its row into the history all the same, as a console would
  // have it scrolled past the last row. Any other rectangle is refused rather than drawn wrong.
  const bool belowScreen = size.rows == 1 && top == 1 && scrollRectangle.Bottom >= 0;
  // Any other rectangle with no rows inside the screen moves nothing and uncovers nothing.
  if (top > bottom && !belowScreen) return true;
  const int lines = std::min(top - destinationTop, size.rows);
  if (left != 0 || right != size.columns - 1 || (bottom != size.rows - 1 && !belowScreen) ||
      destinationLeft != 0 || destinationTop != 0 || lines <= 0 || !wholeClip) {
    return false;
  }

  Begin(fd, size);
  if (type_.plain) {
    plainTop_ -= lines;
    return true;
  }
  const bool blankFill = fill.Char == ' ' && posix::IsPlainAttribute(fill.Attributes);
  if (lines == 1 && blankFill && flow_ && !flow_->owedScroll && flow_->column == size.columns &&
      flow_->row == size.rows - 1) {
    // A text that reached the bottom right corner: the terminal's own wrap makes the scroll
    // when the text goes on (see LayRow), and the end of the text makes it otherwise. Until
    // then the terminal's cursor stays on the row that the console moved up.
    flow_->row -= 1;
    flow_->owedScroll = true;
    terminal_.row -= 1;
    blankFrom_.erase(blankFrom_.begin());
    blankFrom_.push_back(-1);
    return true;
  }
  EndFlow(size.columns);
  // Row ends from the bottom row: the terminal scrolls, or, when its cursor was higher, the
  // cursor moves down; relative to the cursor the screen is the same.
  // On the bottom row already, the row ends take the cursor to column 0 themselves.
  if (terminal_.row != size.rows - 1) posix::AppendMove(out_, terminal_, 0, size.rows - 1, rowEnd_);
  posix::AppendRowEnds(out_, lines, rowEnd_);
  terminal_ = posix::TerminalCursor{0, size.rows - 1, true};
  blankFrom_.erase(blankFrom_.begin(), blankFrom_.begin() + lines);
  blankFrom_.insert(blankFrom_.end(), static_cast<std::size_t>(lines), -1);
  for (int row = size.rows - lines; row < size.rows; ++row) {
    // The new rows are erased or laid explicitly, never left as they are: rows that the cursor
    // moved down onto lose what they showed.
    posix::AppendMove(out_, terminal_, 0, row, rowEnd_);
    if (fill.Char == ' ' && posix::ErasesAsBlank(fill.Attributes)) {
      SetColours(fill.Attributes);
      out_ += posix::kEraseToEndOfRow;
      blankFrom_[static_cast<std::size_t>(row)] = posix::IsPlainAttribute(fill.Attributes) ? 0 : -1;
      continue;
    }
    for (int column = 0; column < size.columns; ++column) AppendCell(fill);
    posix::AdvanceCursor(terminal_, size.columns, size.columns);
  }
  return true;
}

bool PosixConsoleApi::SetConsoleCursorPosition(win::HANDLE console, win::COORD position) {
  const int fd = ScreenFd(console);
  ScreenSize size;
  if (fd < 0) return false;
  ReadScreen(fd, &size);
  if (position.X < 0 || position.Y < 0 || position.X >= size.columns || position.Y >= size.rows) {
    return false;
  }
  cursor_ = position;
  Begin(fd, size);
  return true;
}

bool PosixConsoleApi::CloseHandle(win::HANDLE handle) {
  const int fd = FdOf(handle);
  const auto input = std::find(consoleInputs_.begin(), consoleInputs_.end(), fd);
  if (input == consoleInputs_.end()) return false;
  consoleInputs_.erase(input);
  return ::close(fd) == 0;
}

std::uint64_t PosixConsoleApi::GetTickCount64() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// The row goes to the terminal at once, apart from the one write of the end. It is drawn only
// before anything else is laid, at the start of the row where the display will begin (the
// console's cursor stands at column 0 there), in the terminal's default colours, which are the
// display's. Where the terminal cannot move the cursor or its size is not known, a row drawn
// there could not be taken back without a trace, so none is.
bool PosixConsoleApi::ShowLiveRow(win::HANDLE console, const win::CHAR_INFO* cells,
                                  const win::SMALL_RECT& region) {
  const int fd = ScreenFd(console);
  if (fd < 0 || type_.plain || started_ || liveEnded_) return false;
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 || window.ws_row == 0) {
    return false;
  }
  std::string text;
  for (int column = region.Left; column <= region.Right; ++column) {
    const auto byte = static_cast<char>(cells[column - region.Left].Char & 0xFF);
    text.push_back(byte >= 0x20 && byte < 0x7F ? byte : '?');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return live_.Draw(fd, text, window.ws_col);
}

// The row is taken back by the first bytes of the one write at the end (Flush).
void PosixConsoleApi::EndLiveRow(win::HANDLE /*console*/) {
  liveEnded_ = true;
}

int PosixConsoleApi::ScreenFd(win::HANDLE console) const {
  const int fd = FdOf(console);
  if (fd < 0 || IsInput(fd) || ::isatty(fd) != 1) return -1;
  return fd;
}

void PosixConsoleApi::ReadScreen(int fd, ScreenSize* size) {
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) != 0) window = winsize{};
  // A terminal that does not know its size, as a new pseudo-terminal until someone sets it:
  // the size the environment gives, else the classic one.
  size->columns = window.ws_col != 0 ? std::min<int>(window.ws_col, 0x7FFF)
                                     : SizeFromEnvironment("COLUMNS", 80);
  size->widthKnown = window.ws_col != 0;
  size->rows =
      window.ws_row != 0 ? std::min<int>(window.ws_row, 0x7FFF) : SizeFromEnvironment("LINES", 24);
  if (!screen_) {
    cursor_ = win::COORD{0, static_cast<std::int16_t>(size->rows - 1)};
    terminal_ = posix::TerminalCursor{0, size->rows - 1, false};
    plainTop_ = size->rows - 1;
    blankFrom_.assign(static_cast<std::size_t>(size->rows), -1);
  } else if (screen_->columns != size->columns || screen_->rows != size->rows ||
             screen_->widthKnown != size->widthKnown) {
    EndFlow(screen_->columns);
    // Resized since the last operation: the cursor is kept inside, as a console keeps it, and
    // the terminal's column is taken afresh, since terminals move or rewrap the cursor's row
    // each in their own way; so are its rows.
    cursor_.X = static_cast<std::int16_t>(std::min<int>(cursor_.X, size->columns - 1));
    cursor_.Y = static_cast<std::int16_t>(std::min<int>(cursor_.Y, size->rows - 1));
    terminal_ = posix::TerminalCursor{cursor_.X, cursor_.Y, false};
    blankFrom_.assign(static_cast<std::size_t>(size->rows), -1);
  }
  screen_ = *size;
}

void PosixConsoleApi::Begin(int fd, const ScreenSize& size) {
  if (started_ && fd != displayFd_) Flush();
  displayFd_ = fd;
  if (started_) return;
  started_ = true;
  // The terminal's own output processing, read and never changed: where it turns a line feed
  // into CR LF, a row end is the line feed alone.
  termios modes{};
  const bool addsReturn =
      ::tcgetattr(fd, &modes) == 0 && (modes.c_oflag & OPOST) != 0 && (modes.c_oflag & ONLCR) != 0;
  rowEnd_ = addsReturn ? posix::RowEnd::kLf : posix::RowEnd::kCrLf;
  if (type_.plain) return;
  posix::AppendFreshRow(out_, size.columns, size.widthKnown, rowEnd_);
  sgr_ = kDefaultAttribute;
  terminal_.column = 0;
  terminal_.columnKnown = true;
  blankFrom_[static_cast<std::size_t>(terminal_.row)] = 0;
}

void PosixConsoleApi::LayRow(int row, int left, int right, const win::CHAR_INFO* cells,
                             int columns) {
  const bool continues = flow_ && flow_->attribute == cells[0].Attributes &&
                         ((flow_->row == row && flow_->column == left) ||
                          (flow_->column == columns && left == 0 && flow_->row + 1 == row));
  if (!continues) {
    EndFlow(columns);
    const int blankFrom = blankFrom_[static_cast<std::size_t>(row)];
    if (terminal_.row == row && terminal_.columnKnown && terminal_.column < left &&
        left - terminal_.column <= kLongestSpaceGap && blankFrom >= 0 &&
        blankFrom <= terminal_.column) {
      // A short way forward over cells that are blank already: spaces, so that a log of the
      // terminal's bytes reads as the row shows ("No input file: name", not "No input file:"
      // and a move).
      SetColours(kDefaultAttribute);
      out_.append(static_cast<std::size_t>(left - terminal_.column), ' ');
      terminal_.column = left;
    }
    posix::AppendMove(out_, terminal_, left, row, rowEnd_);
  }
  int column = left;
  while (column <= right) {
    // A segment: the cells of one attribute.
    const win::WORD attribute = cells[column - left].Attributes;
    segment_.clear();
    int end = column;
    while (end <= right && cells[end - left].Attributes == attribute) {
      segment_.push_back(static_cast<std::uint8_t>(cells[end - left].Char & 0xFF));
      ++end;
    }
    if (column > left || !continues) {
      if (flow_) {
        // Another attribute in the same row: the text before it ends where its cells end.
        FinishText(columns);
        const int blanks = flow_->text.laidCells() - flow_->text.sentCells();
        out_.append(static_cast<std::size_t>(blanks), ' ');
        posix::AdvanceCursor(terminal_, blanks, columns);
      }
      flow_.emplace(Flow{column, row, column, attribute, posix::CellText(type_.charset)});
    } else if (flow_->row != row) {
      // The terminal's own wrap takes the text on to this row, so that a name over two rows is
      // one line to copy, and scrolls the screen where the console scrolled it. The row may
      // show what it showed before: the end of the text erases the rest.
      flow_->row = row;
      flow_->rowLeft = 0;
      flow_->entered = false;
      flow_->rowUnerased = true;
      flow_->owedScroll = false;
      blankFrom_[static_cast<std::size_t>(row)] = -1;
    }
    SetColours(attribute);
    const int before = flow_->text.sentCells();
    flow_->text.Append(out_, segment_.data(), static_cast<int>(segment_.size()));
    AdvanceOverText(flow_->text.sentCells() - before, columns);
    flow_->column = end;
    column = end;
  }
}

void PosixConsoleApi::AdvanceOverText(int cells, int columns) {
  if (cells == 0) return;
  if (!flow_->entered) {
    // The first cell sent wrapped from the last column of the row before.
    flow_->entered = true;
    terminal_ = posix::TerminalCursor{0, flow_->row, true};
  }
  posix::AdvanceCursor(terminal_, cells, columns);
  if (!flow_->text.exact()) terminal_.columnKnown = false;  // the terminal's widths may differ
}

void PosixConsoleApi::FinishText(int columns) {
  const int before = flow_->text.sentCells();
  flow_->text.Finish(out_);
  AdvanceOverText(flow_->text.sentCells() - before, columns);
}

void PosixConsoleApi::EndFlow(int columns) {
  if (!flow_) return;
  FinishText(columns);
  Flow& flow = *flow_;
  if (!flow.entered && flow.row > terminal_.row) {
    // Nothing went on to the row the console went on to: the terminal goes there itself.
    posix::AppendMove(out_, terminal_, 0, flow.row, rowEnd_);
  }
  int unused = -1;  // the row of a screen of one row, scrolled away already
  int& blankFrom = flow.row >= 0 ? blankFrom_[static_cast<std::size_t>(flow.row)] : unused;
  // The blank cells that end the text, held back or saved by characters narrower than their
  // bytes.
  const int tail =
      std::min(flow.text.laidCells() - flow.text.sentCells(), flow.column - flow.rowLeft);
  const int tailStart = flow.column - tail;
  const bool restBlank =
      flow.column == columns || flow.rowUnerased || (blankFrom >= 0 && blankFrom <= flow.column);
  SetColours(flow.attribute);
  if ((tail > 0 || flow.rowUnerased) && restBlank && posix::IsPlainAttribute(flow.attribute)) {
    // Blanks up to a rest of the row that is blank already are erased, not painted.
    if (flow.rowUnerased || blankFrom < 0 || blankFrom > tailStart) out_ += posix::kEraseToEndOfRow;
    if (tailStart > flow.rowLeft || blankFrom < 0) {
      blankFrom = tailStart;
    } else {
      blankFrom = std::min(blankFrom, flow.rowLeft);
    }
  } else {
    out_.append(static_cast<std::size_t>(tail), ' ');
    posix::AdvanceCursor(terminal_, tail, columns);
    if (restBlank) blankFrom = flow.column;
  }
  const bool owedScroll = flow.owedScroll;
  const int bottom = flow.row + 1;
  flow_.reset();
  if (!owedScroll) return;
  // The scroll that the terminal's wrap was to make: a row end, and the new row erased.
  posix::AppendMove(out_, terminal_, 0, bottom, rowEnd_);
  SetColours(kDefaultAttribute);
  out_ += posix::kEraseToEndOfRow;
  blankFrom_[static_cast<std::size_t>(bottom)] = 0;
}

void PosixConsoleApi::KeepRow(int row, int left, int right, const win::CHAR_INFO* cells,
                              int columns) {
  if (row < plainTop_) return;  // above the rows of the run: plain text cannot go back up
  const auto index = static_cast<std::size_t>(row - plainTop_);
  if (plainRows_.size() <= index) {
    plainRows_.resize(index + 1);
    plainGoesOn_.resize(index + 1);
  }
  // Cells laid from column 0 right after the last column of the row before go on with its text.
  const bool goesOn = left == 0 && index > 0 && plainEnd_.index + 1 == index &&
                      plainEnd_.column == columns && plainEnd_.attribute == cells[0].Attributes;
  if (goesOn) plainGoesOn_[index - 1] = true;
  plainEnd_ = PlainEnd{index, right + 1, cells[right - left].Attributes};
  std::vector<posix::PlainCell>& kept = plainRows_[index];
  if (kept.size() < static_cast<std::size_t>(right + 2)) {
    kept.resize(static_cast<std::size_t>(right + 2));
  }
  for (int column = left; column <= right; ++column) {
    const bool starts =
        column == left || cells[column - left].Attributes != cells[column - left - 1].Attributes;
    kept[static_cast<std::size_t>(column)] =
        posix::PlainCell{static_cast<std::uint8_t>(cells[column - left].Char & 0xFF), starts};
  }
  if (goesOn) kept[0].startsSegment = false;
  // What follows was laid by another write, or not at all.
  kept[static_cast<std::size_t>(right + 1)].startsSegment = true;
}

void PosixConsoleApi::AppendPlainRows() {
  // A row whose text goes on into the next is one line with it: the terminal wraps it (or not)
  // itself, and its characters come whole.
  std::vector<std::string> texts;
  std::vector<posix::PlainCell> line;
  for (std::size_t row = 0; row < plainRows_.size(); ++row) {
    const std::vector<posix::PlainCell>& kept = plainRows_[row];
    const bool goesOn = plainGoesOn_[row] && row + 1 < plainRows_.size();
    line.insert(line.end(), kept.begin(), goesOn ? kept.end() - 1 : kept.end());
    if (goesOn) continue;
    texts.emplace_back();
    posix::AppendPlainRow(texts.back(), line, type_.charset);
    line.clear();
  }
  // Blank rows after the last one that shows something are left out: its line end already
  // takes the terminal to the row after it.
  std::size_t rows = texts.size();
  while (rows > 0 && texts[rows - 1].empty()) --rows;
  if (rows == 0) return;
  // A plain terminal cannot be made to begin a fresh row without a row end: the first rows of a
  // run start with one, so a partial line in front of them stays whole.
  if (!plainStarted_) posix::AppendRowEnds(out_, 1, rowEnd_);
  plainStarted_ = true;
  for (std::size_t row = 0; row < rows; ++row) {
    out_ += texts[row];
    posix::AppendRowEnds(out_, 1, rowEnd_);
  }
}

void PosixConsoleApi::Flush() {
  if (screen_) EndFlow(screen_->columns);
  if (type_.plain) {
    AppendPlainRows();
    plainRows_.clear();
    plainGoesOn_.clear();
    plainEnd_ = PlainEnd{};
    plainTop_ = cursor_.Y;
  } else if (!out_.empty()) {
    if (sgr_ >= 0 && !posix::IsPlainAttribute(static_cast<win::WORD>(sgr_))) {
      out_ += posix::kResetColours;
      sgr_ = kDefaultAttribute;
    }
    posix::AppendMove(out_, terminal_, cursor_.X, cursor_.Y, rowEnd_);
  }
  if (out_.empty()) {
    live_.Release(true);
    return;
  }
  out_.insert(0, live_.TakeBack());
  if (!posix::WritePatiently(displayFd_, out_.data(), out_.size(), posix::kDisplayPatienceMs)) {
    terminal_.columnKnown = false;
  }
  out_.clear();
  live_.Release(false);
}

void PosixConsoleApi::SetColours(win::WORD attribute) {
  if (attribute == sgr_) return;
  sgr_ = attribute;
  posix::AppendAttribute(out_, attribute);
}

void PosixConsoleApi::AppendCell(const win::CHAR_INFO& cell) {
  SetColours(cell.Attributes);
  const auto byte = static_cast<std::uint8_t>(cell.Char & 0xFF);
  posix::AppendSegment(out_, &byte, 1, type_.charset);
  // A blank is no shown cell to AppendSegment, but a cell laid alone must take its place.
  if (posix::IsBlankByte(byte, type_.charset)) out_.push_back(' ');
}

}  // namespace sepswap

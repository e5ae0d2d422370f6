#pragma once

// The game's own text format, shared by part configs, saves and craft files:
// `NAME { ... }` blocks nested to any depth and `key = value` lines, with
// `//` comments. Read in one pass over the text, handing out views into it:
// nothing is copied or allocated per line.
//
// As the game reads it: a comment runs from `//` to the end of its line; a
// brace anywhere on a line (after the comment is cut) opens or closes a
// block, so `PART { name = a }` on one line is a block holding one value; a
// block's name is the last text without "=" before its opening brace, on its
// own line or the brace's; a value is everything after the first "=",
// spaces, "=" and all, trimmed at both ends. Lines end in LF or CR LF; a
// UTF-8 byte-order mark at the start is passed over.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vexlar {

// Blocks open at once beyond this are refused: the game's files nest a few
// levels; deeper text is damaged or made up.
inline constexpr int kMaxCfgDepth = 200;

class CfgReader {
 public:
  enum class Kind { Open, Value, Close };
  struct Item {
    Kind kind = Kind::Value;
    // Open and Close: the block's name (empty when none was given); Value:
    // the key.
    std::string_view name;
    std::string_view value;  // Value only
    // Where it is: an Open's name's line (its brace's, without a name).
    int line = 0;
  };

  // The text must outlive the reader and the views it hands out.
  explicit CfgReader(std::string_view text);

  // Reads the next item; false at the end of the text or at an error (then
  // failed() tells which, and every later call answers false again).
  bool Next(Item& item);
  // Passes over the rest of the block whose Open was read last, up to and
  // including its closing brace, without handing out what is inside: how
  // readers go past the parts of a block they don't need. False at an
  // error, as Next.
  bool SkipBlock();

  // Blocks open after the last item: an Open counts its own block, a Close
  // no longer does.
  int depth() const { return static_cast<int>(open_.size()); }
  bool failed() const { return failed_; }
  // Why reading stopped: a "}" that closes no block, the end of the text
  // inside a block, or blocks nested too deep; each with its line number.
  const Error& error() const { return error_; }

 private:
  struct Open {
    std::string_view name;
    int line;
  };
  bool nextLine();
  void setLineEnd(size_t from);
  bool fail(Error e);
  bool atEnd();

  std::string_view text_;
  size_t next_ = 0;     // start of the first line not begun yet
  size_t at_ = 0;       // where the current line's unread text starts
  size_t lineEnd_ = 0;  // where its text ends: its line break or comment
  int line_ = 0;        // the current line's number
  std::string_view pending_;  // a name waiting for its brace
  int pendingLine_ = 0;  std::vector<Open> open_;
  bool failed_ = false;
  bool done_ = false;
  Error error_;
};

}  // namespace vexlar

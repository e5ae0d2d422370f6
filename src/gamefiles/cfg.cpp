/*
 * Splits config text into items by moving a few offsets through it: at_ up to lineEnd_ is what is
 * left of the current line, next_ the start of the line after. Next takes the text up to a brace
 * or the line's end and asks nextLine for more when a line is used up. SkipBlock scans past a
 * block without making items, so it has to leave the offsets, the line number, the pending name
 * and the open blocks just as Next would.
 */
#include "gamefiles/cfg.h"

#include <array>
#include <cstring>

#include "util/format.h"

namespace vexlar {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// What SkipBlock stops at: line breaks, a slash (a comment may start) and
// braces; everything else is passed over a byte at a time.
enum : unsigned char { kPlain, kBreak, kSlash, kOpen, kClose };
constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  t['\n'] = kBreak;
  t['/'] = kSlash;
  t['{'] = kOpen;
  t['}'] = kClose;
  return t;
}();

}  // namespace

CfgReader::CfgReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) next_ = 3;
  at_ = lineEnd_ = next_;
}

// The current line's text runs from `from` to its break or its comment.
void CfgReader::setLineEnd(size_t from) {
  const char* base = text_.data();
  const size_t n = text_.size();
  const void* nl = std::memchr(base + from, '\n', n - from);
  size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - base) : n;
  next_ = nl != nullptr ? end + 1 : n;
  // A lone slash is stepped over: in `a/b//c` the slash at 1 is passed and the pair at 3 ends the
  // text there.
  for (size_t p = from; p < end;) {
    const void* slash = std::memchr(base + p, '/', end - p);
    if (slash == nullptr) break;
    size_t s = static_cast<size_t>(static_cast<const char*>(slash) - base);
    if (s + 1 < end && base[s + 1] == '/') {
      end = s;
      break;
    }
    p = s + 1;
  }
  at_ = from;
  lineEnd_ = end;
}

bool CfgReader::nextLine() {
  if (next_ >= text_.size()) return false;
  ++line_;
  setLineEnd(next_);
  return true;
}

bool CfgReader::fail(Error e) {
  failed_ = true;
  error_ = std::move(e);
  return false;
}

bool CfgReader::atEnd() {
  if (!open_.empty()) {
    return fail(Errorf("line %d: the file ends inside %q, opened on line %d", line_, open_.back().name,
                       open_.back().line));
  }
  done_ = true;
  return false;
}

bool CfgReader::Next(Item& item) {
  if (failed_ || done_) return false;
  const char* base = text_.data();
  for (;;) {
    if (at_ >= lineEnd_) {
      if (!nextLine()) return atEnd();
      continue;
    }
    size_t p = at_;
    while (p < lineEnd_ && base[p] != '{' && base[p] != '}') ++p;
    std::string_view seg = trim(std::string_view(base + at_, p - at_));
    at_ = p;
    if (!seg.empty()) {
      size_t eq = seg.find('=');
      if (eq == std::string_view::npos) {
        // at_ is already on the brace or the line's end, so the next turn opens the block or goes
        // on to a new line; another bare word replaces this one.
        pending_ = seg;
        pendingLine_ = line_;
        continue;
      }
      item = Item{Kind::Value, trim(seg.substr(0, eq)), trim(seg.substr(eq + 1)), line_};
      // A value between a bare word and a brace costs the word its chance of naming the block.
      pending_ = {};
      return true;
    }
    if (p >= lineEnd_) continue;
    at_ = p + 1;
    if (base[p] == '{') {
      if (open_.size() >= static_cast<size_t>(kMaxCfgDepth)) {
        return fail(Errorf("line %d: blocks nested more than %d deep", line_, kMaxCfgDepth));
      }
      int line = pending_.empty() ? line_ : pendingLine_;
      open_.push_back(Open{pending_, line});
      item = Item{Kind::Open, pending_, {}, line};
      pending_ = {};
      return true;
    }
    if (open_.empty()) return fail(Errorf("line %d: \"}\" closes no block", line_));
    // The name is taken before pop_back destroys the entry holding it.
    item = Item{Kind::Close, open_.back().name, {}, line_};
    open_.pop_back();
    pending_ = {};
    return true;
  }
}

bool CfgReader::SkipBlock() {
  if (failed_ || done_) return false;
  if (open_.empty()) return true;
  const char* base = text_.data();
  const size_t n = text_.size();
  // Blocks already open count towards the limit: with one open, 199 more fit. Next never lets the
  // stack pass 200, so the subtraction can't wrap.
  const size_t room = static_cast<size_t>(kMaxCfgDepth) - open_.size();
  size_t inner = 0;  // blocks opened inside the one skipped
  // Whether the brace at p closes the block; errors set failed_.
  auto brace = [&](size_t p) {
    if (base[p] == '{') {
      if (inner >= room) return !fail(Errorf("line %d: blocks nested more than %d deep", line_, kMaxCfgDepth));
      ++inner;
      return false;
    }
    if (inner > 0) {
      --inner;
      return false;
    }
    return true;
  };
  auto closed = [&](size_t p) {
    open_.pop_back();
    pending_ = {};
    at_ = p + 1;
  };
  // lineEnd_ already leaves the comment out, so only braces matter here.
  for (size_t p = at_; p < lineEnd_; ++p) {
    if (base[p] != '{' && base[p] != '}') continue;
    if (brace(p)) {
      closed(p);
      return true;
    }
    if (failed_) return false;
  }
  // The lines after, a byte at a time; comments skipped whole.
  size_t q = next_;
  // As in nextLine, a line counts only if there is text left to begin it.
  if (q < n) ++line_;
  while (q < n) {
    switch (kClass[static_cast<unsigned char>(base[q])]) {
      case kPlain:
        ++q;
        break;
      case kBreak:
        if (++q < n) ++line_;
        break;
      case kSlash:
        if (q + 1 < n && base[q + 1] == '/') {
          const void* nl = std::memchr(base + q, '\n', n - q);
          // Stops on the break, not past it, so that kBreak counts the line.
          q = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - base) : n;
        } else {
          ++q;
        }
        break;
      default:
        if (brace(q)) {
          // The scan never looked for this line's end, and Next needs it for what follows the
          // brace, as in `} next = 1`.
          setLineEnd(q + 1);
          closed(q);
          return true;
        }
        if (failed_) return false;
        ++q;
        break;
    }
  }
  // The block is still in open_, so atEnd reports it as unfinished.
  next_ = at_ = lineEnd_ = n;
  return atEnd();
}

}  // namespace vexlar

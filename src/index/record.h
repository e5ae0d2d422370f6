#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/module.h"

namespace vexlar {

// The binary form of a Module inside the index cache: first the fields a
// listing shows (ReleaseSummary), then the others in declaration order; texts
// and lists prefixed by their lengths, lists telling never-filled from empty. Records are written side by side into a segment;
// a text already written earlier in the same segment (an abstract or a
// homepage repeated by every release of a mod) is stored as a reference to
// that copy. Decoding gives back a record equal to the one encoded.

// The texts written into one segment so far, found by their bytes.
class TextRefs {
 public:
  explicit TextRefs(const std::string& segment) : segment_(segment) {}
  // Where an earlier copy of s starts in the segment, if there is one;
  // otherwise s, about to be written at, is remembered.
  std::optional<uint32_t> findOrAdd(std::string_view s, size_t at);

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t at = 0;
    uint32_t len = 0;  // 0: empty
  };
  void grow();

  const std::string& segment_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// The texts of a list read in place, from a record or from a decoded list;
// never filled (null) is told from empty, as List tells them.
class TextList {
 public:
  TextList() = default;
  // Views the list's texts: it must outlive this.
  TextList(const StringList& list) : list_(&list), count_(static_cast<uint32_t>(list.size())), filled_(!list.IsNull()) {}

  bool IsNull() const { return !filled_ && count_ == 0; }
  // Marks it filled: an empty list is then written [] rather than null.
  void fill() { filled_ = true; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    std::string_view operator*() const { return text_; }
    iterator& operator++() {
      ++i_;
      list_->read(*this);
      return *this;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    friend class TextList;
    const TextList* list_ = nullptr;
    size_t i_ = 0;
    size_t at_ = 0;  // the next text's place in the segment
    std::string_view text_;
  };
  iterator begin() const;
  iterator end() const;

 private:
  friend class RecordReader;
  // Reads text it.i_ into it.
  void read(iterator& it) const;

  const StringList* list_ = nullptr;
  std::string_view segment_;
  size_t at_ = 0;  // the first text's place in the segment
  uint32_t count_ = 0;
  bool filled_ = false;
};

// What a listing shows of a release: read from the front of its record
// without decoding the rest, its texts as views into the segment (or into a
// decoded Module), so nothing is allocated for them.
struct ReleaseSummary {
  std::string_view Identifier;
  std::string_view Name;
  std::string_view Abstract;
  TextList Author;
  TextList Tags;
  std::string_view Kind;
  int64_t DownloadSize = 0;
  std::string_view ReleaseDate;
  RelList ReplacedBy;
  // Not in this part of the record: the index keeps them beside it.
  std::string_view Version;
  vexlar::GameRange Range;

  // Views into m: it must outlive the summary.
  static ReleaseSummary Of(const Module& m);
};

// Appends m's record to segment; with refs, texts seen before in the segment
// become references.
void EncodeModule(const Module& m, std::string& segment, TextRefs* refs = nullptr);

// The record of size bytes at offset at in segment. False when the bytes end
// early, run on past the record or refer outside the segment; out is then
// unspecified.
bool DecodeModule(std::string_view segment, size_t at, size_t size, Module& out);
inline bool DecodeModule(std::string_view record, Module& out) { return DecodeModule(record, 0, record.size(), out); }

// The summary at the front of the same record (all but Version and Range);
// false when those bytes are damaged as DecodeModule tells.
bool ReadSummary(std::string_view segment, size_t at, size_t size, ReleaseSummary& out);

}  // namespace vexlar

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/module.h"

namespace vexlar {

// The binary form of a Module inside the index cache: every field in
// declaration order, texts and lists prefixed by their lengths, lists telling
// never-filled from empty. Records are written side by side into a segment;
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

// Appends m's record to segment; with refs, texts seen before in the segment
// become references.
void EncodeModule(const Module& m, std::string& segment, TextRefs* refs = nullptr);

// The record of size bytes at offset at in segment. False when the bytes end
// early, run on past the record or refer outside the segment; out is then
// unspecified.
bool DecodeModule(std::string_view segment, size_t at, size_t size, Module& out);
inline bool DecodeModule(std::string_view record, Module& out) { return DecodeModule(record, 0, record.size(), out); }

}  // namespace vexlar

#pragma once

#include <string>
#include <string_view>

#include "index/module.h"

namespace vexlar {

// The binary form of a Module inside the index cache: every field in
// declaration order, texts and lists prefixed by their lengths, lists telling
// never-filled from empty. Decoding gives back a record equal to the one
// encoded.
void EncodeModule(const Module& m, std::string& out);

// False when the bytes end early or run on past the record; out is then
// unspecified.
bool DecodeModule(std::string_view bytes, Module& out);

}  // namespace vexlar

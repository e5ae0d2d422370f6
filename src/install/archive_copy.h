#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "index/module.h"

namespace vexlar {

// Whether the licences of a release all let anyone pass it on: each is a
// name of the metadata format's list other than "restricted" and
// "unknown". A release that names none, or a name the list doesn't hold,
// doesn't qualify.
bool FreeToPassOn(const StringList& licences);

// The address of the Internet Archive's copy of a release below base
// ("https://archive.org/download"): <base>/<item>/<PREFIX>-<item>.zip, where
// item is the identifier, "-" and the version with every ":" made "-", and
// PREFIX the first eight hexadecimal digits of the release's SHA-1 in upper
// case. Nothing for a release the archive keeps no copy of (its licences
// don't allow it, or it has no SHA-1), or with no base.
std::optional<std::string> ArchiveCopyURL(const Module& m, std::string_view base);

}  // namespace vexlar

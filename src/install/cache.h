#pragma once

#include <filesystem>
#include <optional>

#include "index/module.h"
#include "util/error.h"

namespace vexlar {

// Checks a downloaded file against the index's checksum: SHA-256 when given,
// else SHA-1, else nothing to check. The file is streamed, never loaded whole.
Status verifyHash(const std::filesystem::path& file, const std::optional<DownloadHash>& hash);

}  // namespace vexlar

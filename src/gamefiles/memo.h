#pragma once

// What each of a game folder's saves, craft files and part configs says,
// remembered per file with the file's size and modification time, so that
// looking at an unchanged folder again reads none of them. Kept in a file of
// the cache folder per game folder; a memo file that is damaged, cut short,
// of another format or of another game folder is not used (and is replaced
// at the next save), and nothing in it is believed beyond its own bytes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gamefiles/parts.h"
#include "util/error.h"

namespace vexlar {

enum class FileKind : uint8_t { Save = 1, Craft = 2, Config = 3 };

// What one file says; only the member of its kind is filled.
struct FileFacts {
  FileKind kind = FileKind::Save;
  // Why the file couldn't be read or understood; its facts are empty then.
  std::string error;
  SaveFacts save;
  CraftFacts craft;
  ConfigFacts config;
  bool operator==(const FileFacts&) const = default;
};

// Files larger than this are not read: saves of the largest careers are
// tens of megabytes.
inline constexpr int64_t kMaxGameFileBytes = int64_t{1} << 30;

// Reads a file of the kind given; an unreadable or damaged file gives facts
// holding the reason.
FileFacts ReadGameFile(const std::filesystem::path& path, FileKind kind);

class GameFilesMemo {
 public:
  // The memo of the game folder game kept in file; empty when the file is
  // missing or can't be used.
  static GameFilesMemo Load(const std::filesystem::path& file, std::string_view game);
  // Writes it (atomically) when something was read since it was loaded.
  Status Save(const std::filesystem::path& file);

  explicit GameFilesMemo(std::string game = "") : game_(std::move(game)) {}

  // The facts of a game-relative path (forward slashes) of the game folder
  // at dir: remembered while the file's size and modification time are
  // those recorded, else read now. Nothing when there is no file. A file
  // changed within the last seconds, or during the reading, is read again
  // next time, as a change within one tick of its clock would go unseen.
  std::shared_ptr<const FileFacts> Facts(const std::filesystem::path& dir, const std::string& rel, FileKind kind);

  // What the memo holds for a path, as the file was when it was read, with
  // no look at the file now; nothing when it holds nothing of that kind.
  std::shared_ptr<const FileFacts> Remembered(const std::string& rel, FileKind kind) const;

  // Forgets the files not asked for since Load or the last call: after a
  // look at every file of the folder, those are gone from it.
  void ForgetUnasked();

  const std::string& game() const { return game_; }
  // The files read rather than remembered since Load.
  size_t reads() const { return reads_; }
  size_t size() const { return entries_.size(); }
  bool changed() const { return changed_; }

  // The memo file's bytes, and the memo they hold for the game folder game
  // (nothing when they don't hold a whole one of this format for it).
  std::string Encode() const;
  static std::optional<GameFilesMemo> Decode(std::string_view bytes, std::string_view game);

 private:
  struct Entry {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    std::shared_ptr<const FileFacts> facts;
    bool asked = false;
  };
  std::string game_;
  std::unordered_map<std::string, Entry> entries_;
  bool changed_ = false;
  size_t reads_ = 0;
};

// The memo file of a game folder in the cache folder.
std::filesystem::path MemoPath(const std::filesystem::path& cache, std::string_view game);

}  // namespace vexlar

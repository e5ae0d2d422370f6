#include "app/app.h"
#include "util/format.h"

namespace vexlar {

std::filesystem::path App::historyDir() const { return vexlar::historyDir(cfg, game); }

HistoryList App::History() const {
  if (game.empty()) return {};
  return ListHistory(historyDir());
}

Result<HistoryRecord> App::readHistory(int64_t number) const {
  if (game.empty()) return Fail("no game folder selected");
  return ReadHistory(historyDir(), number);
}

Result<HistoryRecord> App::newestHistory() const {
  if (game.empty()) return Fail("no game folder selected");
  // A newest record that can't be read is not passed over: undoing an older
  // change in its place would undo the wrong one.
  auto newest = NewestChange(historyDir());
  if (!newest) return Fail("there is nothing to undo: no change to this folder is recorded yet");
  return ReadHistory(historyDir(), *newest);
}

Result<ModpackPlan> App::planGoBack(const HistoryRecord& r, bool before) const {
  std::string asked = before ? Sprintf("undo change %d", r.Number) : Sprintf("go back to change %d", r.Number);
  return planRestore(idx.get(), reg ? &*reg : nullptr, version, [this](const Module& m) { return IsCached(m); },
                     before ? ModsBefore(r) : r.Mods, std::move(asked));
}

}  // namespace vexlar

// A stand-in for a program that the tested one starts (a browser, the
// desktop's opener) on Windows, where a stand-in can't be a script: copied to
// where the program would be, it writes its arguments, one per line, to
// <its own path>.args (whole, by a rename) and exits with the status that
// <its own path>.status holds (0 without one).
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/terminal.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  fs::path exe(self);
  std::string text;
  auto args = vexlar::ProgramArgs(argc, argv);
  for (size_t i = 1; i < args.size(); ++i) text += args[i] + "\n";
  fs::path record = exe, part = exe;
  record += ".args";
  part += ".args.part";
  std::ofstream(part, std::ios::binary) << text;
  std::error_code ec;
  fs::rename(part, record, ec);
  int status = 0;
  fs::path statusFile = exe;
  statusFile += ".status";
  std::ifstream(statusFile) >> status;
  return status;
}

// A stand-in for a program that the tested one starts (a browser, the
// desktop's opener) on Windows, where a stand-in can't be a script: copied to
// where the program would be, it writes its arguments, one per line, to
// <its own path>.args (whole, by a rename), adds them to <its own path>.log
// (so that the runs of a stand-in started several times are all there),
// prints what <its own path>.out holds, if anything, and exits with the
// status that <its own path>.status holds (0 without one).
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/terminal.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  fs::path exe(self);
  std::string text;
  auto args = vexlar::ProgramArgs(argc, argv);
  for (const auto& arg : args) text += arg + "\n";
  fs::path record = exe, part = exe;
  record += ".args";
  part += ".args.part";
  std::ofstream(part, std::ios::binary) << text;
  std::error_code ec;
  fs::rename(part, record, ec);
  // Runs at once take turns: the file is opened unshared (appending alone
  // isn't atomic under Wine, where two runs would write over each other).
  fs::path log = exe;
  log += ".log";
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 1000 && h == INVALID_HANDLE_VALUE; ++i) {
    h = CreateFileW(log.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) Sleep(10);
  }
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
  }
  fs::path outFile = exe;
  outFile += ".out";
  std::ifstream answer(outFile, std::ios::binary);
  std::string said((std::istreambuf_iterator<char>(answer)), std::istreambuf_iterator<char>());
  DWORD wrote = 0;
  if (!said.empty()) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), said.data(), static_cast<DWORD>(said.size()), &wrote, nullptr);
  int status = 0;
  fs::path statusFile = exe;
  statusFile += ".status";
  std::ifstream(statusFile) >> status;
  return status;
}

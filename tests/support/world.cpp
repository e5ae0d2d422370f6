/*
 * Builds the surroundings a test needs on disk and in the environment, and takes them away again:
 * temporary folders and homes, game folders, links, files that can't be replaced and disks that
 * fill up. The classes do their work in the constructor and undo it in the destructor, so a test's
 * scope decides how long the change lasts. Links and small disks are done in one way on Windows
 * and another elsewhere; under Wine, host programs fill in, and their effect on the file system is
 * polled for since they give no handle. Where a system may refuse, the caller gets false or a
 * reason instead of an exception.
 */
#include "support/world.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/mount.h>
#include <sys/resource.h>
#endif

#include <cerrno>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dirs.h"
#include "support/process.h"
#include "util/files.h"

namespace vexlar::test {

// dump() throws when the text isn't valid UTF-8.
std::string JsonText(const std::string& text) { return nlohmann::json(text).dump(); }

fs::path Suffixed(const fs::path& path, const std::string& suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

TempDir::TempDir() {
  // On Windows the folder's name is not ASCII, as a player's user folder
  // may not be: every path the program builds from it must survive that.
  std::string stem = PlatformName() == "windows" ? "vexlar-test-J\xC3\xB6rg-" : "vexlar-test-";
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / PathFromUTF8(stem + std::to_string(rng() % 1000000000));
    std::error_code ec;
    // This is false for a name already taken as well as for an error, and both lead to another
    // number. Only a folder made by this very call is accepted, because the destructor deletes it
    // with all it holds.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TempHome::TempHome() {
  // The variables belong to the whole process, so homes that overlap must end in the reverse order
  // of their making, or an older one's values come back too early.
  std::map<std::string, std::string> vars = env();
  for (const auto& [k, v] : vars) {
    std::string old = Getenv(k.c_str());
    // An empty old value is kept as "not set", so the destructor removes the variable rather than
    // setting it to "".
    saved_[k] = old.empty() ? std::nullopt : std::optional<std::string>(old);
    SetEnv(k, v);
  }
}

TempHome::~TempHome() {
  for (const auto& [k, v] : saved_) {
    if (v) {
      SetEnv(k, *v);
    } else {
      UnsetEnv(k);
    }
  }
}

std::string TempHome::OfflineConfig() { return R"({"repos": ["http://127.0.0.1:1/offline.tar.gz"]})"; }

void TempHome::writeOfflineConfig(const std::string& folder) const {
  WriteFile(configHome() / folder / "config.json", OfflineConfig());
}

std::map<std::string, std::string> TempHome::env() const {
  if (PlatformName() == "windows") {
    // The program folders too: Steam and the browsers are looked for there.
    return {{"USERPROFILE", home().string()},
            {"APPDATA", configHome().string()},
            {"LOCALAPPDATA", cacheHome().string()},
            {"ProgramFiles", (home() / "Program Files").string()},
            {"ProgramFiles(x86)", (home() / "Program Files (x86)").string()}};
  }
  return {{"HOME", home().string()},
          {"XDG_CONFIG_HOME", configHome().string()},
          {"XDG_CACHE_HOME", cacheHome().string()}};
}

void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps Windows from turning "\n" into "\r\n", so the file holds exactly the bytes
  // given.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadAll(const fs::path& path) {
  // A file that can't be opened reads as "", the same as an empty one.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

fs::path MakeGameFolder(const fs::path& dir, const std::string& readme) {
  fs::create_directories(dir / "GameData" / "Squad");
  if (!readme.empty()) WriteFile(dir / "readme.txt", readme);
  return dir;
}

fs::path MakeGame(const fs::path& dir, const GameFixture& f) {
  MakeGameFolder(dir, f.readme);
  if (!f.buildID64.empty()) WriteFile(dir / "buildID64.txt", f.buildID64);
  if (!f.buildID.empty()) WriteFile(dir / "buildID.txt", f.buildID);
  for (const auto& e : f.executables) WriteFile(dir / e, "");
  for (const auto& [folder, readme] : f.dlcs) {
    // The folder is made even when its readme is empty, which gives a test a DLC without one.
    fs::path d = dir / "GameData" / "SquadExpansion" / folder;
    fs::create_directories(d);
    if (!readme.empty()) WriteFile(d / "readme.txt", readme);
  }
  for (const auto& file : f.files) WriteFile(dir / file, "");
  if (!f.registry.empty()) WriteFile(dir / "Vexlar" / "registry.json", f.registry);
  return dir;
}

std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Forward slashes on every system, and the sort below, let a test compare against one fixed
    // list; the order in which a folder is walked is unspecified.
    out.push_back(fs::relative(it->path(), root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<fs::path> RealIndexArchive() {
  fs::path p = fs::path(VEXLAR_DATA_DIR) / "ckan-meta-2026-08-22.tar.gz";
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

#ifdef _WIN32

namespace {

// A junction: a folder whose reparse point names the target ("\\??\\" and
// the full path, then an empty name to print).
bool makeJunction(const fs::path& target, const fs::path& link) {
  std::wstring name = L"\\??\\" + fs::absolute(target).wstring();
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  size_t nameBytes = name.size() * sizeof(wchar_t);
  // Eight bytes of header, eight for the offsets and lengths of two names, the target, and a
  // closing null for each name. For C:\game the name has 11 characters, or 22 bytes: the buffer is
  // 42 bytes, the length field 34, and the empty print name starts at 24, just past the first
  // null.
  std::vector<unsigned char> buf(8 + 8 + nameBytes + 2 * sizeof(wchar_t), 0);
  auto put16 = [&](size_t at, size_t v) {
    buf[at] = static_cast<unsigned char>(v & 0xFF);
    buf[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  *reinterpret_cast<DWORD*>(buf.data()) = IO_REPARSE_TAG_MOUNT_POINT;
  put16(4, buf.size() - 8);          // the data after the header
  put16(8, 0);                       // substitute name: offset, length
  put16(10, nameBytes);
  put16(12, nameBytes + 2);          // print name: offset, length
  put16(14, 0);
  std::memcpy(buf.data() + 16, name.data(), nameBytes);
  // Opening a folder takes the backup flag; the other flag opens the folder itself instead of
  // following a link.
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD got = 0;
  bool ok = h != INVALID_HANDLE_VALUE &&
            DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0, &got, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // The empty folder has to go, or the host's ln would find the name taken when it is tried next.
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}

// The host's name for a path, under Wine; empty elsewhere.
std::string hostPath(const fs::path& path) {
  using UnixName = char* (*)(const wchar_t*);
  // Only Wine's kernel32 exports this function, so on Windows itself the lookup gives null.
  auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return "";
  char* name = unixName(fs::absolute(path).c_str());
  if (name == nullptr) return "";
  std::string out = name;
  // Wine allocates the name on the process heap and leaves it to the caller to free, so it is
  // copied first.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Under Wine, the host's ln makes the link; Wine starts host programs
// without a handle to wait on, so the link itself is waited for.
bool makeHostLink(const fs::path& target, const fs::path& link) {
  std::string from = hostPath(target), to = hostPath(link);
  if (from.empty() || to.empty()) return false;
  std::wstring line = L"ln -s \"" + PathFromUTF8(from).wstring() + L"\" \"" + PathFromUTF8(to).wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant. Z: is the drive on which Wine shows the host's root by default.
  if (!CreateProcessW(L"Z:\\bin\\ln", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  // 500 looks, 20 ms apart, make about ten seconds.
  for (int i = 0; i < 500; ++i) {
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

bool MakeFolderLink(const fs::path& target, const fs::path& link) {
  return makeJunction(target, link) || makeHostLink(target, link);
}

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool MakeFileLink(const fs::path& target, const fs::path& link) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!CreateSymbolicLinkW(link.c_str(), fs::absolute(target).c_str(), kUnprivileged) && !makeHostLink(target, link)) {
    return false;
  }
  // The attributes are those of the link itself, not of its target. A link that shows up as a
  // plain file is deleted again, so that a test isn't left with something it can't recognise as a
  // link.
  DWORD attrs = GetFileAttributesW(link.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  DeleteFileW(link.c_str());
  return false;
}

HeldOpen::HeldOpen(const fs::path& file) {
  // Sharing only reads makes others fail when they open the file to write or delete it, for as
  // long as this handle is open.
  handle_ = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + file.string() + " open");
}

HeldOpen::~HeldOpen() { CloseHandle(handle_); }

namespace {

// Starts a host program under Wine, which gives no handle to wait on.
bool startHost(const wchar_t* program, std::wstring line) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  return true;
}

// Waits up to ten seconds for what a host program does.
template <class F>
bool waitFor(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

// Under Wine the host's mount mounts it; a file in the folder tells when it
// has, as the mount hides it (and shows it again once unmounted).
SmallDisk::SmallDisk(const fs::path& at, uint64_t bytes) : at_(at) {
  if (!UnderWine()) {
    why_ = "only Linux, and Wine on it, can mount a small file system for a test";
    return;
  }
  std::string host = hostPath(at);
  if (host.empty()) {
    why_ = "Wine gives no host path for the folder";
    return;
  }
  fs::path marker = at / "not-mounted";
  WriteFile(marker, "");
  std::wstring line =
      L"mount -t tmpfs -o size=" + std::to_wstring(bytes) + L" tmpfs \"" + PathFromUTF8(host).wstring() + L"\"";
  if (!startHost(L"Z:\\bin\\mount", line) || !waitFor([&] { return !fs::exists(marker); })) {
    why_ = "the host's mount didn't mount a tmpfs on " + host + " (it needs root)";
    std::error_code ec;
    fs::remove(marker, ec);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (!mounted_) return;
  fs::path marker = at_ / "not-mounted";
  std::wstring line = L"umount -l \"" + PathFromUTF8(hostPath(at_)).wstring() + L"\"";
  // The marker must be visible again before it is removed: while the mount still covers the
  // folder, the removal would miss it and leave it behind.
  if (startHost(L"Z:\\bin\\umount", line)) waitFor([&] { return fs::exists(marker); });
  std::error_code ec;
  fs::remove(marker, ec);
}

#else

bool MakeFolderLink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  // The target isn't checked, and a relative one is resolved from the link's folder, not from the
  // current one.
  fs::create_directory_symlink(target, link, ec);
  return !ec;
}

bool MakeFileLink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

bool UnderWine() { return false; }

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  soft_ = old.rlim_cur;
  hard_ = old.rlim_max;
  // The write fails instead of the process being stopped by the signal.
  signal_ = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, because a process without special rights
  // can't raise it again and the destructor could not restore the old state. Child processes
  // started meanwhile inherit the limit.
  rlimit lim{static_cast<rlim_t>(bytes), old.rlim_max};
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("cannot limit file sizes");
}

FileSizeLimit::~FileSizeLimit() {
  // The limit is lifted before the signal's old handling returns, so no write in between can stop
  // the process.
  rlimit old{static_cast<rlim_t>(soft_), static_cast<rlim_t>(hard_)};
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, signal_);
}

SmallDisk::SmallDisk(const fs::path& at, uint64_t bytes) : at_(at) {
  // The kernel rounds the size up to whole pages: with pages of 4096 bytes, 1000000 becomes 245
  // pages, or 1003520 bytes.
  std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = "mounting a tmpfs on " + at.string() + " failed: " + std::strerror(errno) + " (it needs root)";
    return;
  }
  mounted_ = true;
}

// Detached, so that a program the test started and that still holds a file
// there doesn't keep it.
SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

#endif

}  // namespace vexlar::test

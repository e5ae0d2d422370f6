/*
 * Builds synthetic game files as text in memory and writes them out with an old modification time.
 * MakeSave appends nested blocks to a single string through open, kv and close; the depth is
 * passed by hand, so each open needs a close at the same depth. Its varying numbers come from a
 * generator with a fixed seed, so that repeated runs of a build work on the same text.
 */
#include "game_saves.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vexlar::bench {

namespace {

// Appends "<tabs>key = value\n".
void kv(std::string& out, int tabs, const char* key, const std::string& value) {
  out.append(tabs, '\t');
  out += key;
  out += " = ";
  out += value;
  out += '\n';
}

void open(std::string& out, int tabs, const char* name) {
  out.append(tabs, '\t');
  out += name;
  out += '\n';
  out.append(tabs, '\t');
  out += "{\n";
}

void close(std::string& out, int tabs) {
  out.append(tabs, '\t');
  out += "}\n";
}

}  // namespace

std::string MakeSave(int vessels, int partsPerVessel, const std::vector<std::string>& names) {
  std::string out;
  // Room for about 400 bytes a part, to avoid repeated growth. The cast comes first so that the
  // product is computed in size_t, not int.
  out.reserve(static_cast<size_t>(vessels) * partsPerVessel * 400 + 4096);
  out += "GAME\n{\n\tversion = 1.12.5\n\tTitle = Career (CAREER)\n\tMode = CAREER\n\tStatus = 1\n\tscene = 5\n";
  open(out, 1, "PARAMETERS");
  kv(out, 2, "preset", "Normal");
  close(out, 1);
  open(out, 1, "FLIGHTSTATE");
  kv(out, 2, "version", "1.12.5");
  kv(out, 2, "UT", "5327410.05234");
  unsigned seed = 12345;
  // Unsigned arithmetic wraps by definition, so the overflow here is intended. Adding or removing
  // one call shifts the numbers drawn after it.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  size_t n = 0;
  for (int v = 0; v < vessels; ++v) {
    open(out, 2, "VESSEL");
    kv(out, 3, "pid", std::to_string(next()) + "a4b" + std::to_string(next()));
    kv(out, 3, "persistentId", std::to_string(next()));
    kv(out, 3, "name", "Vessel " + std::to_string(v + 1));
    kv(out, 3, "type", v % 5 == 0 ? "Station" : "Probe");
    kv(out, 3, "sit", "ORBITING");
    kv(out, 3, "landed", "False");
    kv(out, 3, "met", std::to_string(next() % 100000) + ".5");
    kv(out, 3, "root", "0");
    kv(out, 3, "ref", std::to_string(next()));
    open(out, 3, "ORBIT");
    kv(out, 4, "SMA", "700000." + std::to_string(next() % 1000));
    kv(out, 4, "ECC", "0.0012");
    kv(out, 4, "INC", "0.1");
    kv(out, 4, "REF", "1");
    close(out, 3);
    for (int p = 0; p < partsPerVessel; ++p) {
      // n runs on across vessels: with three names and two parts each, the first vessel gets names
      // 0 and 1, the second 2 and 0. names must not be empty when there are parts, or the
      // remainder divides by zero.
      const std::string& name = names[n++ % names.size()];
      open(out, 3, "PART");
      kv(out, 4, "name", name);
      // The largest sum is 4294899999, just under 2^32, so it doesn't wrap.
      kv(out, 4, "cid", std::to_string(4294000000u + next() % 900000));
      kv(out, 4, "uid", std::to_string(next()));
      kv(out, 4, "persistentId", std::to_string(next()));
      // The parts form a chain: part 5 hangs on part 4, and part 0, the root, names itself.
      kv(out, 4, "parent", std::to_string(p == 0 ? 0 : p - 1));
      kv(out, 4, "position", "0," + std::to_string(p) + ".25,0");
      kv(out, 4, "rotation", "0,0,0,1");
      kv(out, 4, "istg", std::to_string(p / 4));
      kv(out, 4, "attN", "bottom, " + std::to_string(p + 1));
      kv(out, 4, "mass", "0.05");
      kv(out, 4, "temp", std::to_string(280 + next() % 40) + ".1");
      kv(out, 4, "rTrf", name);
      open(out, 4, "MODULE");
      kv(out, 5, "name", p % 2 == 0 ? "ModuleCommand" : "ModuleDeployableSolarPanel");
      kv(out, 5, "isEnabled", "True");
      close(out, 4);
      // Parts 0, 3, 6 and so on carry the resource, so ten parts give four.
      if (p % 3 == 0) {
        open(out, 4, "RESOURCE");
        kv(out, 5, "name", "ElectricCharge");
        kv(out, 5, "amount", "50");
        close(out, 4);
      }
      close(out, 3);
    }
    open(out, 3, "ACTIONGROUPS");
    kv(out, 4, "Stage", "False, 0");
    close(out, 3);
    open(out, 3, "VESSELMODULES");
    open(out, 4, "CommNetVessel");
    kv(out, 5, "controlState", "Full");
    close(out, 4);
    close(out, 3);
    close(out, 2);
  }
  close(out, 1);
  open(out, 1, "ROSTER");
  close(out, 1);
  // Closes the GAME block, which the literal at the top opened without open.
  out += "}\n";
  return out;
}

std::string PartConfig(const std::string& name) {
  return "PART\n{\n\tname = " + name + "\n\tmodule = Part\n\tauthor = Someone\n\tMODEL\n\t{\n\t\tmodel = " + name +
         "/model\n\t}\n\tMODULE\n\t{\n\t\tname = ModuleCommand\n\t}\n}\n";
}

void WriteOld(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream f(path, std::ios::binary);
  f << text;
  // Closing flushes the buffer, so a full disk shows in the check below. It must also come before
  // the dating, since a later flush would set the time to now.
  f.close();
  if (!f) {
    std::fprintf(stderr, "can't write %s\n", path.string().c_str());
    std::exit(1);
  }
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), ec);
  if (ec) {
    std::fprintf(stderr, "can't date %s: %s\n", path.string().c_str(), ec.message().c_str());
    std::exit(1);
  }
}

}  // namespace vexlar::bench

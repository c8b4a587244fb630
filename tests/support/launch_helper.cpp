// A program the launch tests start: it writes its working folder, that
// folder's permission bits (octal) and its arguments, one per line, to the file named by
// KESTRIN_LAUNCH_REPORT (so that the report also proves the environment was inherited).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  const char* report = std::getenv("KESTRIN_LAUNCH_REPORT");
  if (report == nullptr) return 2;
  std::ofstream out(report, std::ios::binary | std::ios::app);
  out << "cwd=" << std::filesystem::current_path().string() << "\n";
  const auto mode = std::filesystem::status(std::filesystem::current_path()).permissions();
  out << "mode=" << std::oct << static_cast<unsigned>(mode) << std::dec << "\n";
  for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
  out << "end\n";
  return out ? 0 : 1;
}

// A fresh working directory for tests of code that writes its reports
// ("psx_last_run_report.json", the freeze dump, "psx_crash.txt") into the
// working directory: made and entered on construction, left and removed
// with everything in it on destruction. Death-test children inherit it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace work_dir {

class ScopedWorkDir {
 public:
  ScopedWorkDir() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-work-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temp directory");
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~ScopedWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// The whole text of a file in the working directory ("" when missing).
inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The reason member of the exit report in the working directory, with its
// escapes undone; "" when there is no report.
inline std::string last_run_report_reason() {
  const std::string text = read_file("psx_last_run_report.json");
  const std::string key = "\"reason\": \"";
  size_t i = text.find(key);
  if (i == std::string::npos) return "";
  std::string reason;
  for (i += key.size(); i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    reason += text[i];
  }
  return reason;
}

}  // namespace work_dir

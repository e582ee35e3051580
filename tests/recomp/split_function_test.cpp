// The large function of the split-function program (about 1,900
// instructions) is written in parts spread over the image's units, with its
// driver under the function's own name; compiled_run_test.cpp runs the
// program against its interpreted run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SplitFunction, LargeFunctionIsWrittenInPartsOverSeveralUnitsBehindOneDriver) {
  const std::regex part_def(R"(extern "C" uint32_t (func_[0-9A-F]{8})_part_(\d+)\(CPUState\* ctx, uint32_t at_\) \{)");
  std::set<std::string> units_with_parts;
  std::set<int> parts;
  std::string fn;
  std::string all;
  for (int u = 0; u < 4; ++u) {
    const std::filesystem::path path = std::filesystem::path(VELK_SPLIT_UNITS) / ("game_code_" + std::to_string(u) + ".cpp");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::string text = read(path);
    all += text;
    for (std::sregex_iterator it(text.begin(), text.end(), part_def), end; it != end; ++it) {
      if (fn.empty()) fn = (*it)[1];
      EXPECT_EQ((*it)[1], fn) << "one function is split";
      parts.insert(std::stoi((*it)[2]));
      units_with_parts.insert(path.filename().string());
    }
  }
  ASSERT_FALSE(fn.empty()) << "no function was written in parts";
  EXPECT_GE(parts.size(), 4u);
  EXPECT_EQ(*parts.rbegin(), int(parts.size()) - 1) << "parts are numbered from 0 without gaps";
  EXPECT_GE(units_with_parts.size(), 2u) << "the parts are spread over the units";
  // The driver keeps the function's name and calls every part.
  EXPECT_NE(all.find("extern \"C\" RC_EXPORT void " + fn + "(CPUState* ctx) {"), std::string::npos);
  for (int k : parts) {
    EXPECT_NE(all.find("at_ = " + fn + "_part_" + std::to_string(k) + "(ctx, at_);"), std::string::npos) << k;
  }
}

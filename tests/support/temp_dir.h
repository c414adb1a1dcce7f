// A fresh temporary folder for one test, removed with everything in it when
// the object goes. Header-only, for the test suites of the render library,
// the tool and the filter alike.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace inkband_test {

class TempDir {
 public:
  // Named after the running test, and made by mkdtemp: tests run in
  // parallel, and several folders of one test, never share one.
  TempDir() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    std::string path = (std::filesystem::temp_directory_path() / ("inkband-test-" + name + "-XXXXXX")).string();
    // On failure the paths stay inside the template, which names no folder.
    if (mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "can't make " << path << ": " << std::strerror(errno);
    path_ = path;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

}  // namespace inkband_test

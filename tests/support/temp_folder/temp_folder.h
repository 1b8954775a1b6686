#pragma once

#include <string>
#include <string_view>

namespace qa::test {

// A fresh folder under TMPDIR (or /tmp), removed with everything in it when released.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Writes bytes to a new or truncated file; aborts the test program when that fails.
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

}  // namespace qa::test

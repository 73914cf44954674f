// A temporary directory for one test, removed with everything in it.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport
{

class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes a file below the directory (creating folders on the way).
    void write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
};

// The folder that holds the built programs (quarv, ttprot, test programs).
std::string binDir();

// A test file's bytes: `n` pseudo-random ones, the same for the same seed.
std::string randomBytes(size_t n, unsigned seed);

} // namespace testsupport

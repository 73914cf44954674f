// A temporary directory for one test, removed with everything in it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// The full path of a program along the tests' own PATH (sz, rz, sh), ""
// when no folder of it holds one.
std::string pathProgram(const std::string& name);
// A folder of links to the programs named and nothing else, made in `dir`:
// a PATH of it finds just those, whatever the machine has installed (the
// package's drivers in /usr/bin included). Each is the build's own from
// binDir() when it is there, else the one pathProgram finds; a name found
// nowhere gets no link. Returns the folder.
std::string programFolder(const TempDir& dir, const std::vector<std::string>& names);
// A test file's bytes: `n` pseudo-random ones, the same for the same seed.
std::string randomBytes(size_t n, unsigned seed);

} // namespace testsupport

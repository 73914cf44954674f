/*
 * Gives a test its own uniquely named directory, reads and writes files below it, and deletes the
 * tree on destruction. The free functions locate programs: programFolder() links each name to the
 * build's copy, falling back to a PATH search.
 */
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace testsupport
{

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarv-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real name only after this call.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // With an error_code, remove_all reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const std::string& content) const
{
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string TempDir::read(const std::string& relative) const
{
    std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened reads as "".
    s << in.rdbuf();
    return s.str();
}

std::string binDir()
{
    char buf[4096];
    // readlink adds no terminator, hence the spare byte.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    return std::filesystem::path(buf).parent_path().string();
}

std::string pathProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    // `<=` admits an empty last entry: "/a:" tries /a, then "." at offset 3.
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = (end > at ? folders.substr(at, end - at) : ".") + "/" + name;
        // Directories can pass X_OK too.
        if (!std::filesystem::is_directory(candidate) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

std::string programFolder(const TempDir& dir, const std::vector<std::string>& names)
{
    std::filesystem::path folder = std::filesystem::path(dir.path()) / "bin";
    std::filesystem::create_directories(folder);
    for (const std::string& n : names) {
        std::string ours = binDir() + "/" + n,
                    target = ::access(ours.c_str(), X_OK) == 0 ? ours : pathProgram(n);
        // A repeated name fails quietly here, keeping the first link.
        std::error_code ec;
        if (!target.empty())
            std::filesystem::create_symlink(target, folder / n, ec);
    }
    return folder.string();
}

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng());
    return s;
}

} // namespace testsupport

// incrcheck: the check before nodes on several machines go live on one
// shared tree. Every machine adds to one counter at once, each addition a
// locked read-modify-write as the door's download count is, and appends one
// line to a log as the door's caller log is appended; the counter and the
// log are then compared with what was added.
//
//   incrcheck init FILE               a counter of 0 and an empty FILE.log
//   incrcheck add FILE COUNT NAME     COUNT additions, each logged as "NAME n"
//   incrcheck verify FILE TOTAL       exit 0 when the counter is TOTAL and the
//                                     log holds TOTAL whole lines, none twice
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "bbsdata/fsio.h"
#include "platform/dos/dosfile.h"
#include "platform/pc.h"

namespace
{

int usage()
{
    std::fprintf(stderr, "usage: incrcheck init FILE | add FILE COUNT NAME | verify FILE TOTAL\n");
    return 2;
}

// The DOS name of a host path (C: is / unless PC_DRIVE_C says otherwise).
bool dosName(const std::string& host, std::string& dos)
{
    if (dos_dospath(host.c_str(), dos))
        return true;
    std::fprintf(stderr, "incrcheck: %s is on no DOS drive\n", host.c_str());
    return false;
}

int fail(const char* what, const std::string& file)
{
    std::fprintf(stderr, "incrcheck: %s %s%s\n", what, file.c_str(), fsfailuretext());
    return 1;
}

int init(const std::string& file)
{
    std::string dos, log;
    if (!dosName(file, dos) || !dosName(file + ".log", log))
        return 1;
    FILE* f = fsopen(dos.c_str(), "wb", SH_DENYNO);
    int32_t zero = 0;
    if (!f || std::fwrite(&zero, sizeof zero, 1, f) != 1 || !fsclose(f))
        return fail("cannot write", file);
    FILE* l = fsopen(log.c_str(), "wb", SH_DENYNO);
    if (!l || !fsclose(l))
        return fail("cannot write", file + ".log");
    return 0;
}

int add(const std::string& file, long count, const std::string& name)
{
    std::string dos, log;
    if (!dosName(file, dos) || !dosName(file + ".log", log))
        return 1;
    FILE* l = fsopen(log.c_str(), "ab", SH_DENYNO);
    if (!l)
        return fail("cannot open", file + ".log");
    for (long i = 1; i <= count; i++) {
        FILE* f = fsopen(dos.c_str(), "r+b", SH_DENYNO);
        if (!f)
            return fail("cannot open", file);
        // Locked from before the read until after the write, as the door's
        // count is.
        if (!fslockwait(f, 0, 4))
            return fail("cannot lock", file);
        int32_t n = 0;
        bool ok = std::fread(&n, sizeof n, 1, f) == 1;
        n++;
        ok = ok && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(&n, sizeof n, 1, f) == 1 &&
             std::fflush(f) == 0;
        if (!ok)
            fsnotefailure(f, errno);
        fsunlock(f, 0, 4);
        if (!fsclose(f) || !ok)
            return fail("cannot add to", file);
        std::string line = name + " " + std::to_string(i) + "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), l) != line.size() || std::fflush(l) != 0)
            return fail("cannot append to", file + ".log");
    }
    return fsclose(l) ? 0 : fail("cannot close", file + ".log");
}

int verify(const std::string& file, long total)
{
    std::string dos, log;
    if (!dosName(file, dos) || !dosName(file + ".log", log))
        return 1;
    FILE* f = fsopen(dos.c_str(), "rb", SH_DENYNO);
    int32_t n = -1;
    if (!f || std::fread(&n, sizeof n, 1, f) != 1)
        return fail("cannot read", file);
    std::fclose(f);
    FILE* l = fsopen(log.c_str(), "rb", SH_DENYNO);
    if (!l)
        return fail("cannot read", file + ".log");
    std::set<std::string> seen;
    long lines = 0, torn = 0, twice = 0;
    std::string cur;
    for (int c; (c = std::fgetc(l)) != EOF;) {
        cur += char(c);
        if (c != '\n')
            continue;
        lines++;
        size_t blank = cur.find(' ');
        bool whole = cur.size() >= 5 && cur[cur.size() - 2] == '\r' && blank != std::string::npos &&
                     blank > 0 && cur.find_first_not_of("0123456789", blank + 1) == cur.size() - 2;
        if (!whole)
            torn++;
        else if (!seen.insert(cur).second)
            twice++;
        cur.clear();
    }
    std::fclose(l);
    if (!cur.empty())
        torn++;
    std::printf("incrcheck: counter %ld of %ld, %ld log lines, %ld torn, %ld twice\n", long(n), total, lines,
                torn, twice);
    bool good = n == total && lines == total && torn == 0 && twice == 0;
    std::printf("incrcheck: %s\n", good ? "every addition counted and logged whole"
                                        : "LOST OR TORN: this volume is not safe for the nodes");
    return good ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    pc::setConfig(pc::configFromEnv());
    pc::dosfileReset();
    IsShare = 1; // the locks are taken whatever the machine says of SHARE
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "init" && argc == 3)
        return init(argv[2]);
    if (cmd == "add" && argc == 5 && std::atol(argv[3]) > 0)
        return add(argv[2], std::atol(argv[3]), argv[4]);
    if (cmd == "verify" && argc == 4)
        return verify(argv[2], std::atol(argv[3]));
    return usage();
}

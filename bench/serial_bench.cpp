// The serial line's costs, measured on a real loopback TCP connection:
//   serial_bench output   8 MiB through TDCommPuts to a reader, against the
//                         same bytes written straight to a socket (in bulk
//                         and one write per byte) in the same run
//   serial_bench idle     CPU of a child waiting 10 s in a
//                         TDCommKeyPressed/TDCommIsCarrier loop
//   serial_bench latency  a byte sent by the peer until the driver's ring
//                         holds it, over 1,000 bytes
//   serial_bench output-door  the door's part of "output" alone (to profile)
// Each prints "name value unit" lines that run.sh turns into a table.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/loopback.h"
#include "platform/pc.h"
#include "serial/comm.h"
#include "serial/doorline.h"

namespace
{

double nowSec()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void bootDoor(int fd)
{
    pc::Config c = pc::config();
    c.console = pc::ConsoleMode::None;
    c.com[0] = "fd:" + std::to_string(fd);
    pc::pcInit(c);
    TDCommResetGlobals();
    TDBaudRate = 38400;
    TDCommOpen(1);
    TDCommSetPort(38400, 8, 0, 1);
}

// Reads and drops `total` bytes; returns when they are all in.
std::thread reader(int fd, size_t total, double& doneAt)
{
    return std::thread([fd, total, &doneAt] {
        std::vector<char> buf(1 << 16);
        size_t got = 0;
        while (got < total) {
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0)
                break;
            got += size_t(n);
        }
        doneAt = nowSec();
        if (got != total)
            std::fprintf(stderr, "reader got %zu of %zu bytes\n", got, total);
    });
}

// Bytes per second of `send` moving `total` bytes to a fresh reader.
template <class F> double rate(size_t total, F send)
{
    int fds[2];
    tcpPair(fds);
    double doneAt = 0;
    std::thread r = reader(fds[1], total, doneAt);
    double t0 = nowSec();
    send(fds[0]);
    r.join();
    close(fds[0]);
    close(fds[1]);
    return double(total) / (doneAt - t0);
}

double doorRate(const std::string& text)
{
    return rate(text.size(), [&](int fd) {
        bootDoor(fd);
        TDCommPuts(text.c_str());
        pc::flushAll();
        pc::pcShutdown(); // sends the rest, closes the door's end
    });
}

std::string outputText(size_t total)
{
    std::string text(total, '\0');
    for (size_t i = 0; i < total; i++)
        text[i] = char(1 + i % 255); // no NUL inside
    return text;
}

int output(bool doorOnly)
{
    const size_t total = 8u << 20;
    std::string text = outputText(total);
    double door = doorRate(text);
    if (doorOnly) {
        std::printf("output_door %.2f MiB/s\n", door / (1 << 20));
        return 0;
    }
    double bulk = rate(total, [&](int fd) {
        for (size_t off = 0; off < total;) {
            ssize_t n = write(fd, text.data() + off, std::min<size_t>(32768, total - off));
            if (n <= 0)
                break;
            off += size_t(n);
        }
        shutdown(fd, SHUT_WR);
    });
    // One write per byte, as a naive driver would do; 1 MiB is enough to time.
    const size_t small = 1u << 20;
    double perByte = rate(small, [&](int fd) {
        for (size_t i = 0; i < small; i++)
            if (write(fd, text.data() + i, 1) != 1)
                break;
        shutdown(fd, SHUT_WR);
    });
    std::printf("output_door %.2f MiB/s\n", door / (1 << 20));
    std::printf("output_direct_bulk %.2f MiB/s\n", bulk / (1 << 20));
    std::printf("output_direct_per_byte %.2f MiB/s\n", perByte / (1 << 20));
    std::printf("output_ratio_bulk %.3f x\n", door / bulk);
    std::printf("output_ratio_per_byte %.3f x\n", door / perByte);
    return 0;
}

int idleChild(int fd, double seconds)
{
    bootDoor(fd);
    double end = nowSec() + seconds;
    long loops = 0;
    while (nowSec() < end) {
        if (TDCommKeyPressed())
            TDCommGetch();
        if (!TDCommIsCarrier())
            return 3;
        loops++;
    }
    TDCommClose();
    return loops > 0 ? 0 : 1;
}

int idle(const char* self)
{
    const double seconds = 10;
    int fds[2];
    tcpPair(fds);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        std::string fd = std::to_string(fds[0]), secs = std::to_string(seconds);
        execl(self, self, "idle-child", fd.c_str(), secs.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[0]);
    int status = 0;
    rusage ru{};
    double t0 = nowSec();
    wait4(pid, &status, 0, &ru);
    double wall = nowSec() - t0;
    close(fds[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "idle child failed (status %d)\n", status);
        return 1;
    }
    double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("idle_wall %.2f s\n", wall);
    std::printf("idle_cpu %.3f s\n", cpu);
    std::printf("idle_core_share %.3f %%\n", 100 * cpu / wall);
    return 0;
}

int latency()
{
    const int count = 1000;
    int fds[2];
    tcpPair(fds);
    bootDoor(fds[0]);
    std::atomic<int> seen{0};
    std::vector<double> sentAt(count);
    std::thread peer([&] {
        std::mt19937 rng(1);
        for (int i = 0; i < count; i++) {
            // A pause first, so the door is in its idle wait when the byte comes.
            std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 3000));
            char b = char('a' + i % 26);
            sentAt[i] = nowSec();
            if (write(fds[1], &b, 1) != 1)
                break;
            while (seen.load() <= i)
                std::this_thread::yield();
        }
    });
    std::vector<double> lat;
    for (int i = 0; i < count; i++) {
        while (!TDCommKeyPressed())
            TDCommIsCarrier();
        double t = nowSec();
        TDCommGetch();
        lat.push_back(t - sentAt[i]);
        seen.store(i + 1);
    }
    peer.join();
    std::sort(lat.begin(), lat.end());
    std::printf("latency_median %.1f us\n", lat[count / 2] * 1e6);
    std::printf("latency_p99 %.1f us\n", lat[count * 99 / 100] * 1e6);
    std::printf("latency_max %.1f us\n", lat.back() * 1e6);
    TDCommClose();
    pc::pcShutdown();
    close(fds[1]);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "output" || mode == "output-door")
        return output(mode == "output-door");
    if (mode == "idle")
        return idle("/proc/self/exe");
    if (mode == "idle-child" && argc > 3)
        return idleChild(std::atoi(argv[2]), std::atof(argv[3]));
    if (mode == "latency")
        return latency();
    std::fprintf(stderr, "usage: serial_bench output|idle|latency\n");
    return 2;
}

#include "platform/dos/transfer.h"

#include <cerrno>
#include <strings.h>
#include <sys/stat.h>

#include "platform/dos/dosfile.h"

namespace pc
{

namespace
{

TransferOutcome g_last;
TransferWatcher g_watcher = nullptr;

// The last part of a path, after '/' or '\'.
std::string lastName(const std::string& path)
{
    size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

} // namespace

const char* transferEndText(TransferEnd end)
{
    switch (end) {
    case TransferEnd::Completed: return "completed";
    case TransferEnd::CallerHungUp: return "the caller hung up";
    case TransferEnd::ReceiverCancelled: return "the receiver cancelled";
    case TransferEnd::ReceiverSkipped: return "the receiver skipped a file";
    case TransferEnd::TimeLimit: return "the caller's time ran out";
    case TransferEnd::Stalled: return "the line stalled (nothing moved for two minutes)";
    case TransferEnd::NotStarted: return "the transfer program could not start";
    case TransferEnd::DriverFailed: return "the transfer program failed";
    }
    return "?";
}

const TransferOutcome& lastTransfer()
{
    return g_last;
}

void setLastTransfer(const TransferOutcome& outcome)
{
    g_last = outcome;
}

void setTransferWatcher(TransferWatcher watcher)
{
    g_watcher = watcher;
}

TransferWatcher transferWatcher()
{
    return g_watcher;
}

void transferMatched(const char* const* paths, size_t n, int* index)
{
    const TransferOutcome& o = g_last;
    for (size_t i = 0; i < n; i++)
        index[i] = -1;
    if (o.protocol == TransferProtocol::Unknown)
        return;
    size_t next = 0; // files before it are taken
    for (size_t i = 0; i < n; i++) {
        std::string host;
        struct stat st;
        // A file that is not there was not sent, so it takes no file of the
        // transfer. A tree lost since the send cannot be looked at: the name
        // the door gave then stands for the file.
        bool looked = dos_hostpath(paths[i], host) && ::stat(host.c_str(), &st) == 0;
        if (!looked && (errno == ENOENT || errno == ENOTDIR))
            continue;
        std::string want = lastName(looked ? host : std::string(paths[i]));
        for (size_t k = next; k < o.files.size(); k++) {
            const TransferFile& f = o.files[k];
            bool nameless = f.name.empty() && o.protocol == TransferProtocol::Xmodem;
            if (!nameless && (f.nameCut || strcasecmp(lastName(f.name).c_str(), want.c_str()) != 0))
                continue;
            next = k + 1;
            index[i] = int(k);
            break;
        }
    }
}

void transferReceived(const char* const* paths, size_t n, bool* got)
{
    const TransferOutcome& o = g_last;
    for (size_t i = 0; i < n; i++)
        got[i] = false;
    if (o.protocol == TransferProtocol::Unknown) {
        for (size_t i = 0; i < n; i++)
            got[i] = o.status == 0;
        return;
    }
    std::vector<int> index(n);
    transferMatched(paths, n, index.data());
    for (size_t i = 0; i < n; i++) {
        if (index[i] < 0)
            continue;
        const TransferFile& f = o.files[size_t(index[i])];
        std::string host;
        struct stat st;
        // A tree lost since the send: the size the sender announced stands.
        if (!dos_hostpath(paths[i], host) || ::stat(host.c_str(), &st) != 0)
            got[i] = f.whole();
        else if (f.size >= 0)
            got[i] = f.whole() && f.size == int64_t(st.st_size);
        else { // blocks: the file's bytes, padded to the block at most
            int64_t size = int64_t(st.st_size);
            got[i] = f.whole() && f.confirmed >= size && f.confirmed - size < 1024;
        }
    }
}

} // namespace pc

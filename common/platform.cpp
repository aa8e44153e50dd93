/*
 * Wraps Linux calls for sleeping, counting processors, the editor's TCP socket and large memory
 * blocks. OpenTcpConnection leaves its socket non-blocking, and WriteAllToSocket relies on that to
 * notice a full send buffer and measure a stall. AllocateFreshPages picks the heap or a mapping of
 * its own by size, and ReleaseFreshPages repeats that choice from the byte count, so both must be
 * given the same number.
 */
#include "common/platform.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace korvex {

void SleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int ProcessorCount() {
    // a run confined to some processors (taskset, a container's cpuset) uses just those
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
    // Reached when the affinity mask cannot be read; sysconf's -1 for an unknown count becomes 0.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 0;
}

namespace {

constexpr int CONNECT_TIMEOUT_MILLISECONDS = 10000;

}  // namespace

int OpenTcpConnection(uint32_t address, uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return -1;
    }
    int one = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(address);
    remote.sin_port = htons(port);
    // non-blocking from the start, so that an address nobody answers costs at most the
    // connect timeout instead of the system's minutes of retries
    int flags = fcntl(s, F_GETFL, 0);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
              setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0 && flags >= 0 &&
              fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
    if (ok && connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        ok = false;
        if (errno == EINPROGRESS) {
            pollfd pfd{s, POLLOUT, 0};
            // This value stays when poll times out, because the && then skips getsockopt. Once the
            // socket is writable, getsockopt replaces it with the outcome of the connect, 0 on
            // success.
            int error = ETIMEDOUT;
            socklen_t length = sizeof(error);
            if (poll(&pfd, 1, CONNECT_TIMEOUT_MILLISECONDS) == 1 &&
                getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            ok = error == 0;
            errno = error;
        }
    }
    if (!ok) {
        // close may overwrite errno, which the caller reads for the reason.
        const int reason = errno;
        close(s);
        errno = reason;
        return -1;
    }
    return s;
}

SocketWrite WriteAllToSocket(int socket, const void* bytes, size_t count, int stallMilliseconds) {
    using Clock = std::chrono::steady_clock;
    const char* p = static_cast<const char*>(bytes);
    Clock::time_point lastProgress = Clock::now();
    while (count > 0) {
        // MSG_NOSIGNAL: an editor that went away must not kill the compile with SIGPIPE.
        ssize_t n = send(socket, p, count, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return SocketWrite::FAILED;
            }
            // a peer that stopped reading fills its buffers and then takes nothing more
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress);
            if (waited.count() >= stallMilliseconds) {
                return SocketWrite::STALLED;
            }
            pollfd pfd{socket, POLLOUT, 0};
            // The check above keeps this wait at 1 ms or more. With a limit of 2500 the waits are
            // about 1000, 1000 and 500 ms. The result of poll is not needed, since the next send
            // shows what changed.
            poll(&pfd, 1, static_cast<int>(std::min<long>(1000, stallMilliseconds - waited.count())));
            continue;
        }
        p += n;
        count -= static_cast<size_t>(n);
        // Restarting the clock at each accepted piece makes the limit bound silence, not the whole
        // transfer, so a slow reader may take longer in total.
        lastProgress = Clock::now();
    }
    return SocketWrite::SENT;
}

void CloseSocket(int socket) {
    close(socket);
}

namespace {

// Blocks from this size on are mapped on their own, in whole huge pages.
constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;
constexpr size_t TABLE_ALIGN = 64;

size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

void AdviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    // The start rounds up and the end rounds down, so a partly covered huge page is left out: 3 MB
    // starting 1 MB past a boundary gives 2 MB of advice.
    const uintptr_t begin = RoundUp(start, HUGE_PAGE_BYTES);
    const uintptr_t end = (start + bytes) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    if (data != nullptr && end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

void* AllocateFreshPages(size_t bytes) {
    if (bytes == 0) {
        return nullptr;
    }
    if (bytes < HUGE_PAGE_BYTES) {
        // aligned_alloc expects a size that is a multiple of the alignment, so 100 bytes become
        // 128.
        return std::aligned_alloc(TABLE_ALIGN, RoundUp(bytes, TABLE_ALIGN));
    }
    // map one huge page more than needed and cut the block out at a huge page boundary
    const size_t rounded = RoundUp(bytes, HUGE_PAGE_BYTES);
    void* mapped = mmap(nullptr, rounded + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = RoundUp(start, HUGE_PAGE_BYTES);
    // For 3 MB, rounded is 4 MB and 6 MB are mapped. If the mapping starts 1 MB past a boundary, 1
    // MB is cut from the front and 1 MB from the end; if it starts on a boundary, the whole spare
    // 2 MB goes from the end.
    if (aligned > start) {
        munmap(mapped, aligned - start);
    }
    if (start + HUGE_PAGE_BYTES > aligned) {
        munmap(reinterpret_cast<void*>(aligned + rounded), start + HUGE_PAGE_BYTES - aligned);
    }
    void* block = reinterpret_cast<void*>(aligned);
    AdviseHugePages(block, rounded);
    return block;
}

void ReleaseFreshPages(void* block, size_t bytes) {
    if (block == nullptr) {
        return;
    }
    if (bytes < HUGE_PAGE_BYTES) {
        std::free(block);
        return;
    }
    // The same rounding gives the length that was kept, as the surplus was unmapped at allocation.
    munmap(block, RoundUp(bytes, HUGE_PAGE_BYTES));
}

}  // namespace korvex

// The few operating-system services the program needs: sleeping, the processor count and a
// TCP client socket for the editor link.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

// Pauses the calling thread for `milliseconds`.
void SleepMilliseconds(int milliseconds);

// The number of processors this process may run on, or 0 when the system cannot tell.
int ProcessorCount();

// Opens a TCP connection to the IPv4 address (host order) and port, with no-delay on, and
// switches it to non-blocking. Returns the socket, or -1 on any failure with errno telling why
// (nothing is printed).
int OpenTcpConnection(uint32_t address, uint16_t port);

// How a WriteAllToSocket ended.
enum class SocketWrite { SENT, FAILED, STALLED };

// Sends every byte, waiting up to a second at a time whenever the socket would block. FAILED
// on any other error (a closed peer included), STALLED when no byte could be sent for
// `stallMilliseconds`; either way the rest is left unsent.
SocketWrite WriteAllToSocket(int socket, const void* bytes, size_t count, int stallMilliseconds);

// Closes a socket from OpenTcpConnection.
void CloseSocket(int socket);

// Asks the system to back the whole huge pages inside [data, data + bytes) with huge pages when
// they are first touched. A hint: where it is refused, nothing changes.
void AdviseHugePages(void* data, size_t bytes);

// Room for `bytes` bytes, aligned to 64, for a large table that worker threads fill: a block of
// some megabytes lies in whole huge pages where the system grants them, so the threads that
// first touch it take a few large page faults instead of thousands of small ones. The contents
// are undefined. Null for 0 bytes or when the system has no memory left.
void* AllocateFreshPages(size_t bytes);

// Returns a block of AllocateFreshPages, given the byte count it was asked for.
void ReleaseFreshPages(void* block, size_t bytes);

}  // namespace korvex

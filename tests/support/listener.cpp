/*
 * Plays the receiving end of a connection for tests. The constructor opens the port and starts a
 * thread that accepts one peer, cuts its byte stream into messages and stores them. The thread
 * fills the result members without a lock, so read them only after Collect has joined it;
 * address() is usable at once, because the port is set before the thread starts.
 */
#include "tests/support/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvex::test {

FeedbackListener::FeedbackListener(int closeAfter) : closeAfter_(closeAfter) {
    listenSocket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back.
    addr.sin_port = 0;
    bind(listenSocket_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listenSocket_, 1);
    thread_ = std::thread([this] {
        int peer = accept(listenSocket_, nullptr, nullptr);
        if (peer < 0) {
            return;
        }
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        int complete = 0;
        while ((n = read(peer, buffer, sizeof(buffer))) > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
            // split off whole messages: a 4-byte little-endian length, then the payload
            while (bytes.size() >= 4) {
                // For example, the bytes 5 0 0 0 announce five payload bytes: four characters and
                // the NUL.
                uint32_t size = static_cast<unsigned char>(bytes[0]) |
                                static_cast<unsigned char>(bytes[1]) << 8 |
                                static_cast<unsigned char>(bytes[2]) << 16 |
                                static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
                // An incomplete message stays in `bytes` until a later read brings the rest.
                if (bytes.size() < 4 + size) {
                    break;
                }
                std::string payload = bytes.substr(4, size);
                if (payload.empty() || payload.back() != '\0') {
                    malformed_ = true;
                } else {
                    payload.pop_back();
                }
                payloads_.push_back(payload);
                sizes_.push_back(static_cast<int>(size));
                bytes.erase(0, 4 + size);
                ++complete;
            }
            // Checked after each read, once its whole messages are split off, so more than
            // `closeAfter_` messages may be stored.
            if (closeAfter_ >= 0 && complete >= closeAfter_) {
                break;
            }
        }
        if (!bytes.empty()) {
            malformed_ = true;
        }
        close(peer);
    });
}

FeedbackListener::~FeedbackListener() {
    if (!collected_) {
        // Wakes a thread still blocked in accept because no peer came; otherwise the join below
        // would wait forever.
        shutdown(listenSocket_, SHUT_RDWR);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    close(listenSocket_);
}

std::string FeedbackListener::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> FeedbackListener::Collect() {
    if (thread_.joinable()) {
        thread_.join();
    }
    collected_ = true;
    return payloads_;
}

}  // namespace korvex::test

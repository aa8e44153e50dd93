// A TCP listener on 127.0.0.1 for editor-link tests: it accepts one connection and collects the
// length-prefixed messages the program sends.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace korvex::test {

class FeedbackListener {
public:
    // Listens on an ephemeral port; with `closeAfter` >= 0 it closes the connection after
    // receiving that many messages.
    explicit FeedbackListener(int closeAfter = -1);
    ~FeedbackListener();
    FeedbackListener(const FeedbackListener&) = delete;
    FeedbackListener& operator=(const FeedbackListener&) = delete;

    // "127.0.0.1:<port>".
    std::string address() const;
    // Waits until the peer closes (or the listener closed it) and returns every payload, each
    // with its trailing NUL removed. `payloadSizes` gives the sizes as framed, NUL included.
    std::vector<std::string> Collect();
    const std::vector<int>& payloadSizes() const { return sizes_; }
    // True when the bytes received did not split into whole framed messages.
    bool malformed() const { return malformed_; }

private:
    int listenSocket_ = -1;
    int port_ = 0;
    int closeAfter_;
    std::thread thread_;
    std::vector<std::string> payloads_;
    std::vector<int> sizes_;
    bool malformed_ = false;
    bool collected_ = false;
};

}  // namespace korvex::test

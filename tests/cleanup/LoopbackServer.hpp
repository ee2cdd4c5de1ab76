#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::cleanup_test {

/// One gzip member holding the bytes: a reply body with "Content-Encoding: gzip".
inline std::string gzipped(const std::string& bytes) {
    z_stream z{};
    // Window bits of 15 + 16 make zlib write a gzip header and trailer rather than a zlib one.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // deflateBound is an upper bound on the output size, which lets the single Z_FINISH call
    // finish; the string is trimmed to total_out afterwards.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

/// A one-request-per-connection HTTP/1.1 server on 127.0.0.1 with scripted answers. Records what
/// it receives. Enough HTTP for the client under test; nothing more.
class LoopbackServer {
public:
    // A default-constructed Answer (200, empty body, no delay) is what a request gets when nothing
    // is queued.
    struct Answer {
        int status = 200;
        std::string body;  // bytes as sent
        std::chrono::milliseconds delay{0};
        std::vector<std::string> headers = {};  // extra header lines, e.g. "Content-Encoding: gzip"
    };
    struct Received {
        std::string method;
        std::string target;
        std::multimap<std::string, std::string> headers;  // names lower-cased
        std::string body;
    };

    // Port 0 lets the kernel pick a free port, which getsockname then reads back. If bind or
    // listen fails, port_ stays 0 and no serving thread starts.
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // stopping_ is set under the lock before notifying, so a handler in its delay wait sees it.
    // Shutting down the listener makes the blocked accept fail, which ends serve so the join
    // returns.
    ~LoopbackServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (thread_.joinable()) thread_.join();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Answers are consumed first-in first-out, one per request, in the order requests arrive.
    void enqueue(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    // Returns a copy, so the caller can inspect it without holding the lock while the server keeps
    // recording.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Connections are handled strictly one after another, so a delayed answer holds up every later
    // connection.
    void serve() {
        for (;;) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            handle(fd);
            ::close(fd);
        }
    }

    static std::string lower(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    }

    void handle(int fd) {
        std::string data;
        char buf[4096];
        std::size_t headerEnd = std::string::npos;
        // Reads until the blank line that ends the head. If the peer closes first, the request is
        // dropped unrecorded.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            data.append(buf, static_cast<std::size_t>(n));
        }
        Received r;
        std::string head = data.substr(0, headerEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        r.method = requestLine.substr(0, requestLine.find(' '));
        // The target is the text between the first and the last space, e.g. "GET /v1/x HTTP/1.1"
        // gives method "GET" and target "/v1/x".
        r.target = requestLine.substr(r.method.size() + 1, requestLine.rfind(' ') - r.method.size() - 1);
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                // Only leading spaces are stripped from the value; trailing whitespace is kept.
                value.erase(0, value.find_first_not_of(' '));
                // Names are lower-cased so the "content-length" lookup matches any spelling; the
                // multimap keeps repeated headers.
                r.headers.emplace(lower(line.substr(0, colon)), value);
            }
            pos = end + 2;
        }
        std::size_t length = 0;
        // With no Content-Length, the body is just whatever arrived after the head in the reads
        // already made.
        if (auto it = r.headers.find("content-length"); it != r.headers.end()) length = std::stoul(it->second);
        r.body = data.substr(headerEnd + 4);
        // Reads until the declared length is reached or the peer closes. Bytes beyond the length
        // that arrived in the same reads stay in the body.
        while (r.body.size() < length) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            r.body.append(buf, static_cast<std::size_t>(n));
        }

        Answer answer;
        {
            std::unique_lock lock(mutex_);
            // The request is recorded before the answer is taken, so it is counted even if
            // shutdown then skips the reply.
            received_.push_back(r);
            if (!answers_.empty()) {
                answer = std::move(answers_.front());
                answers_.pop_front();
            }
            // A slow server: wait, but give way at once when the test ends.
            cv_.wait_for(lock, answer.delay, [this] { return stopping_; });
            if (stopping_) return;
        }
        // The reason phrase is always "Scripted" and the Content-Type is always JSON. The extra
        // header lines are inserted before Content-Length and "Connection: close".
        std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\nContent-Type: application/json\r\n";
        for (const auto& line : answer.headers) reply += line + "\r\n";
        reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
        for (std::size_t sent = 0; sent < reply.size();) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE.
            ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // the client gave up
            sent += static_cast<std::size_t>(n);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::deque<Answer> answers_;
    std::vector<Received> received_;
};

}  // namespace velmora::cleanup_test

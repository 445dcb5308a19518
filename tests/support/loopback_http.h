// A small HTTP/1.1 server on 127.0.0.1 for tests: it plays the Parameter
// Store, the container credentials agent and the instance metadata service.
// Each connection carries one request; the handler's response goes back
// with "Connection: close". Nothing here leaves the loopback interface.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw::loopback {

struct Request {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;
  bool hang = false;  // accept the request and never answer
  // A large body made once and sent as it is, in place of `body`: a test
  // that measures the client's memory must not count copies made here.
  std::shared_ptr<const std::string> sharedBody = nullptr;

  const std::string& Body() const { return sharedBody ? *sharedBody : body; }
};

inline Response Reply(int status, std::string body = {}, std::vector<std::string> headers = {}) {
  return Response{status, std::move(body), std::move(headers), false};
}

inline Response ReplyShared(int status, std::shared_ptr<const std::string> body) {
  Response r{status, {}, {}, false};
  r.sharedBody = std::move(body);
  return r;
}

inline Response Hang() { return Response{0, {}, {}, true}; }

class LoopbackServer {
 public:
  using Handler = std::function<Response(const Request&)>;

  // Serves at most `maxConnections` connections, one request each.
  explicit LoopbackServer(Handler handler, int maxConnections = 64)
      : handler_(std::move(handler)), maxConnections_(maxConnections) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Bounded on every side: a fixed number of connections, and every wait
  // wakes up to look at the stop flag.
  void Serve() {
    for (int served = 0; served < maxConnections_ && !stop_;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      ++served;
      Request request;
      if (ReadRequest(conn, request)) {
        {
          std::lock_guard lock(mu_);
          requests_.push_back(request);
        }
        const Response response = handler_(request);
        if (response.hang) {
          while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
          WriteResponse(conn, response);
        }
      }
      close(conn);
    }
  }

  bool ReadRequest(int conn, Request& request) {
    std::string data;
    std::size_t headerEnd = std::string::npos, bodyLength = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + bodyLength) break;
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, n);
      if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
        std::istringstream head(data.substr(0, headerEnd));
        std::string line, version;
        std::getline(head, line);
        std::istringstream(line) >> request.method >> request.target >> version;
        while (std::getline(head, line)) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          request.headers[name] = value;
        }
        bodyLength = std::stoul(request.header("content-length").empty() ? "0" : request.header("content-length"));
      }
    }
    if (headerEnd == std::string::npos || data.size() < headerEnd + 4 + bodyLength) return false;
    request.body = data.substr(headerEnd + 4, bodyLength);
    return true;
  }

  // The body goes out from where it is, without a copy.
  static void WriteResponse(int conn, const Response& response) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " X\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(response.Body().size()) + "\r\n";
    for (const auto& h : response.headers) head += h + "\r\n";
    head += "\r\n";
    for (const std::string* part : std::array<const std::string*, 2>{&head, &response.Body()}) {
      for (std::size_t sent = 0; sent < part->size();) {
        const ssize_t n = write(conn, part->data() + sent, part->size() - sent);
        if (n <= 0) return;
        sent += n;
      }
    }
  }

  Handler handler_;
  int maxConnections_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// A loopback port with nobody listening: connections are refused at once.
inline std::string ClosedPortUrl() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace tw::loopback

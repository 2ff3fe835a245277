// A casting receiver for tests: a TCP control port on 127.0.0.1 that records every command
// line and answers by a script, and a UDP responder that answers the discovery datagram.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace korvel_test {

class FakeReceiver {
 public:
  // The bytes to send back for one received line (nothing: stay silent); a null answer closes
  // the connection. The default answers "status" and "play" with a small object.
  using Script = std::function<std::optional<std::string>(const std::string& line)>;

  static std::optional<std::string> polite(const std::string& line) {
    if (line.find(R"("type":"status")") != std::string::npos) return std::string(R"({"state":"playing","position":12.5,"duration":60})") + "\n";
    if (line.find(R"("type":"play")") != std::string::npos) return std::string(R"({"ok":true,"state":"loading"})") + "\n";
    return std::string();
  }

  explicit FakeReceiver(Script script = polite, std::string greeting = {})
      : script_(std::move(script)), greeting_(std::move(greeting)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeReceiver() {
    boost::system::error_code ignored;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    {
      // A blocked accept wakes for a connection, not for a close from another thread.
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket knock(io);
      knock.connect(acceptor_.local_endpoint(), ignored);
    }
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sockets_) s->shutdown(boost::asio::socket_base::shutdown_both, ignored);
    }
    thread_.join();
    acceptor_.close(ignored);
    for (auto& t : connections_) t.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Connections whose peer has shut its sending side down (the receiver read the end of the stream).
  int ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // Waits until `count` lines arrived (or 10 s passed) and gives them.
  std::vector<std::string> wait_lines(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= count; });
    return lines_;
  }
  // From the next bytes that arrive on, the receiver reads nothing more until it is destroyed:
  // a device that hung, whose socket buffers fill up.
  void stop_reading() { deaf_ = true; }

  bool wait_ended(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_ >= count; });
  }

 private:
  void serve() {
    for (;;) {
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      std::lock_guard lock(mutex_);
      ++accepted_;
      sockets_.push_back(socket);
      connections_.emplace_back([this, socket] { talk(*socket); });
    }
  }

  void talk(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    if (!greeting_.empty()) boost::asio::write(socket, boost::asio::buffer(greeting_), ec);
    std::string pending;
    char chunk[4096];
    for (;;) {
      std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
      if (ec) break;
      if (deaf_) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_.load(); });
        return;
      }
      pending.append(chunk, n);
      for (auto feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n')) {
        std::string line = pending.substr(0, feed);
        pending.erase(0, feed + 1);
        auto answer = script_(line);
        if (answer && !answer->empty()) boost::asio::write(socket, boost::asio::buffer(*answer), ec);
        // A line counts as received once its answer is out.
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }
        changed_.notify_all();
        if (!answer) {
          socket.close(ec);
          return;
        }
      }
    }
    if (ec == boost::asio::error::eof) {
      std::lock_guard lock(mutex_);
      ++ended_;
    }
    changed_.notify_all();
  }

  Script script_;
  std::string greeting_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  int accepted_ = 0;
  int ended_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> deaf_ = false;
};

// Answers every datagram that reaches `address:port` with `reply`, recording what came.
class FakeDiscoveryResponder {
 public:
  FakeDiscoveryResponder(const std::string& address, std::uint16_t port, std::vector<std::string> replies)
      : replies_(std::move(replies)), socket_(io_) {
    socket_.open(boost::asio::ip::udp::v4());
    socket_.set_option(boost::asio::socket_base::reuse_address(true));
    socket_.bind({boost::asio::ip::make_address(address), port});
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDiscoveryResponder() {
    boost::system::error_code ignored;
    stopping_ = true;
    {
      // A blocked receive wakes for a datagram, not for a close from another thread.
      boost::asio::io_context io;
      boost::asio::ip::udp::socket knock(io, boost::asio::ip::udp::v4());
      knock.send_to(boost::asio::buffer("x", 1), socket_.local_endpoint(), 0, ignored);
    }
    thread_.join();
    socket_.close(ignored);
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    char buffer[4096];
    for (;;) {
      boost::asio::ip::udp::endpoint sender;
      boost::system::error_code ec;
      std::size_t n = socket_.receive_from(boost::asio::buffer(buffer), sender, 0, ec);
      if (ec || stopping_) return;
      {
        std::lock_guard lock(mutex_);
        received_.emplace_back(buffer, n);
      }
      for (const auto& reply : replies_) socket_.send_to(boost::asio::buffer(reply), sender, 0, ec);
    }
  }

  std::vector<std::string> replies_;
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::atomic<bool> stopping_ = false;
};

}  // namespace korvel_test

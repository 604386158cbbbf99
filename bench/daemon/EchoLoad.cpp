// Load client of daemon_bench.py: N keep-alive connections to a loopback
// port or a Unix socket, each sending one request at a time for S seconds
// (one call at least)
// and sending back the session cookie its first answer set; with --think a
// connection waits that many milliseconds after each answer. Prints the
// number of calls and the seconds they took; fails when an answer is not a 200 holding the expected
// text. With --hold the connections stay open after that line until standard
// input ends, so the caller can read the server's counters while a server
// with a thread per connection still has those threads.
//
//   echo_load (--port P | --socket PATH) --request FILE --connections N
//             --seconds S --expect TEXT [--think MS] [--hold]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestSupport.h"
#include "test/RawClient.h"

namespace {

// One keep-alive connection: loopback TCP, or a Unix socket (whose client
// also reads chunked answers).
class Connection {
public:
   explicit Connection(int port) : _tcp(new KelvoHttpTest::RawClient(port)) {}
   explicit Connection(const std::string& path) : _unix(new ZeltaTest::RawClient(path, 10000)) {
      if (!_unix->connected()) throw std::runtime_error("connect " + path);
   }
   std::string Call(const std::string& request) {
      if (_tcp) {
         _tcp->Send(request);
         return _tcp->ReadAnswers(1);
      }
      return _unix->Send(request) ? _unix->ReadResponse() : std::string();
   }

private:
   std::unique_ptr<KelvoHttpTest::RawClient> _tcp;
   std::unique_ptr<ZeltaTest::RawClient> _unix;
};

struct Options {
   int port = 0;
   std::string socket;
   std::string request;
   int connections = 1;
   double seconds = 1;
   std::string expect;
   double thinkMs = 0;
   bool hold = false;
};

Options Parse(int argc, char** argv) {
   Options o;
   for (int i = 1; i < argc; i += 2) {
      const std::string name = argv[i];
      if (name == "--hold") {
         o.hold = true;
         --i;
         continue;
      }
      if (i + 1 == argc) throw std::invalid_argument("no value for " + name);
      const std::string value = argv[i + 1];
      if (name == "--port") {
         o.port = std::stoi(value);
      } else if (name == "--socket") {
         o.socket = value;
      } else if (name == "--request") {
         std::ifstream in(value, std::ios::binary);
         std::stringstream text;
         text << in.rdbuf();
         o.request = text.str();
      } else if (name == "--connections") {
         o.connections = std::stoi(value);
      } else if (name == "--seconds") {
         o.seconds = std::stod(value);
      } else if (name == "--expect") {
         o.expect = value;
      } else if (name == "--think") {
         o.thinkMs = std::stod(value);
      } else {
         throw std::invalid_argument("unknown option " + name);
      }
   }
   if ((o.port == 0) == o.socket.empty() || o.request.empty() || o.connections < 1 || o.thinkMs < 0)
      throw std::invalid_argument("give --port or --socket, --request and --connections");
   return o;
}

// The request with the session cookie of an answer added (unchanged when
// the answer sets none).
std::string WithCookieOf(const std::string& answer, const std::string& request) {
   size_t at = answer.find("Set-Cookie: ");
   if (at == std::string::npos) return request;
   size_t end = answer.find_first_of(";\r", at);
   std::string cookie = "Cookie: " + answer.substr(at + 12, end - at - 12) + "\r\n";
   return std::string(request).insert(request.find("\r\n") + 2, cookie);
}

}  // namespace

int main(int argc, char** argv) {
   Options options;
   try {
      options = Parse(argc, argv);
   } catch (const std::exception& e) {
      std::fprintf(stderr, "echo_load: %s\n", e.what());
      return 2;
   }
   std::atomic<bool> stop{false}, failed{false};
   std::atomic<long> calls{0};
   std::mutex mutex;
   std::condition_variable changed;
   int finished = 0;
   bool released = false;
   std::vector<std::thread> clients;
   for (int i = 0; i < options.connections; ++i) {
      clients.emplace_back([&] {
         std::unique_ptr<Connection> connection;
         try {
            connection = options.socket.empty() ? std::make_unique<Connection>(options.port)
                                                : std::make_unique<Connection>(options.socket);
            std::string request = options.request;
            long mine = 0;
            do {
               std::string answer = connection->Call(request);
               if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || answer.find(options.expect) == std::string::npos) {
                  std::fprintf(stderr, "echo_load: unexpected answer:\n%s\n", answer.c_str());
                  failed = true;
                  break;
               }
               if (mine++ == 0) request = WithCookieOf(answer, request);
               if (options.thinkMs > 0 && !stop.load(std::memory_order_relaxed))
                  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(options.thinkMs));
            } while (!stop.load(std::memory_order_relaxed));
            calls += mine;
         } catch (const std::exception& e) {
            std::fprintf(stderr, "echo_load: %s\n", e.what());
            failed = true;
         }
         // the connection closes when main lets it go
         std::unique_lock<std::mutex> lock(mutex);
         ++finished;
         changed.notify_all();
         changed.wait(lock, [&] { return released; });
      });
   }
   auto began = std::chrono::steady_clock::now();
   std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
   stop = true;
   {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return finished == options.connections; });
   }
   double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
   if (!failed) {
      std::printf("%ld %.6f\n", calls.load(), elapsed);
      std::fflush(stdout);
      if (options.hold) std::cin.ignore(std::numeric_limits<std::streamsize>::max());
   }
   {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
   }
   changed.notify_all();
   for (auto& t : clients) t.join();
   return failed ? 1 : 0;
}

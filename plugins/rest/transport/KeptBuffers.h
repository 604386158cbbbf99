// Answer buffers a thread keeps between requests: one head text and one body
// buffer per thread, taken for an answer and given back once it is written,
// so an answer written at once allocates neither. A buffer grown beyond
// kKeepBytes is freed instead of kept.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/streambuf.hpp>

namespace Tovan {
namespace Transport {
namespace Http {

namespace KeptDetail {

inline std::size_t CapacityOf(const std::string& s) { return s.capacity(); }
inline std::size_t CapacityOf(const boost::asio::streambuf& b) { return b.capacity(); }
inline void Empty(std::string& s) { s.clear(); }
inline void Empty(boost::asio::streambuf& b) { b.consume(b.size()); }

}  // namespace KeptDetail

template <class Buffer>
class KeptBuffer {
public:
   static constexpr std::size_t kKeepBytes = 64 * 1024 + 256;

   // The thread's kept buffer, empty; a new one when none is kept.
   static std::unique_ptr<Buffer> Take() {
      std::unique_ptr<Buffer>& slot = Slot();
      if (slot) return std::move(slot);
      return std::make_unique<Buffer>();
   }

   // Keeps buffer for the thread's next Take when none is kept.
   static void Give(std::unique_ptr<Buffer> buffer) {
      if (!buffer || KeptDetail::CapacityOf(*buffer) > kKeepBytes) return;
      std::unique_ptr<Buffer>& slot = Slot();
      if (slot) return;
      KeptDetail::Empty(*buffer);
      slot = std::move(buffer);
   }

private:
   static std::unique_ptr<Buffer>& Slot() {
      static thread_local std::unique_ptr<Buffer> slot;
      return slot;
   }
};

// A head text and a body buffer lent to one answer: given back to the
// thread that lets them go (the writer, or the I/O thread that finished a
// write the socket did not take at once).
struct LentAnswerBuffers {
   std::unique_ptr<std::string> head;
   std::unique_ptr<boost::asio::streambuf> body;

   LentAnswerBuffers(std::unique_ptr<std::string> h, std::unique_ptr<boost::asio::streambuf> b)
      : head(std::move(h)), body(std::move(b)) {}
   LentAnswerBuffers(LentAnswerBuffers&&) = default;
   LentAnswerBuffers& operator=(LentAnswerBuffers&&) = delete;
   ~LentAnswerBuffers() {
      KeptBuffer<std::string>::Give(std::move(head));
      KeptBuffer<boost::asio::streambuf>::Give(std::move(body));
   }
};

}  // namespace Http
}  // namespace Transport
}  // namespace Tovan

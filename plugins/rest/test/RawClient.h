// A blocking Unix-socket client that sends raw bytes and reads answers byte
// for byte (for wire tests).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ZeltaTest {

class RawClient {
public:
   explicit RawClient(const std::string& path, int timeoutMs = 5000);
   ~RawClient();
   RawClient(const RawClient&) = delete;
   RawClient& operator=(const RawClient&) = delete;

   bool connected() const { return _fd >= 0; }
   // False when the peer refused the bytes (EPIPE, reset).
   bool Send(std::string_view bytes);
   void ShutdownWrite();
   // One answer, exactly as sent: head, then a chunked body up to its last
   // chunk, or Content-Length bytes. Empty when the connection closed first.
   std::string ReadResponse();
   // The head of an answer that has no body (to HEAD or CONNECT), through
   // its empty line. Empty when the connection closed first.
   std::string ReadHead();
   // Every byte until the peer closes (or the time-out passes).
   std::string ReadUntilClose();
   // True when the peer closes without sending anything more.
   bool WaitClosed();

private:
   bool Fill();  // reads more into _buf; false on EOF, error or time-out
   bool ReadLine(size_t& pos, std::string& line);

   int _fd = -1;
   std::string _buf;
};

// The payload of a chunked body (from after the head).
std::string Dechunk(std::string_view body);
// The head (through the empty line) and the rest of one answer.
std::string HeadOf(const std::string& response);
std::string BodyOf(const std::string& response);
// Chunk sizes (hexadecimal texts) of a chunked body, the last "0" included.
std::vector<std::string> ChunkSizes(std::string_view body);

}  // namespace ZeltaTest

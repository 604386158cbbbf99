// Output of the SOAP response writer: pieces are staged in a small buffer
// and handed to the response writer whenever it fills, so no document is
// built in memory. Values are appended with the runtime's text forms
// (Ovrel/Soap/Text.h) straight into the staging buffer.
#pragma once

#include <string>
#include <string_view>

#include "Kelvo/Object.h"
#include "Ovrel/Soap/Serialization.h"

class ZeltaSoapOutput {
public:
   // Bytes staged before they go to the writer.
   static constexpr size_t kPieceBytes = 8 * 1024;

   explicit ZeltaSoapOutput(Ovrel::Soap::Writer* writer);
   ZeltaSoapOutput(const ZeltaSoapOutput&) = delete;
   ZeltaSoapOutput& operator=(const ZeltaSoapOutput&) = delete;

   void Put(std::string_view text) { _staged.append(text.data(), text.size()); }
   void Put(char c) { _staged.push_back(c); }
   void PutEscapedText(std::string_view text);
   void PutEscapedAttribute(std::string_view text);
   // The staging buffer, for the runtime's appenders.
   std::string& Staged() { return _staged; }

   // Called after each element: hands a full buffer to the writer.
   void EndPiece() {
      if (_staged.size() >= kPieceBytes) Flush();
   }
   void Flush();

private:
   Kelvo::Ref<Ovrel::Soap::Writer> _writer;
   std::string _staged;
};

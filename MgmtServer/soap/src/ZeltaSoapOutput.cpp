/*
 * Collects output text in a staging buffer and hands it to the writer in one Write per Flush.
 * Escaping goes through the runtime's text helpers. With a null writer, flushed text is dropped.
 */
#include "ZeltaSoapOutput.h"

#include "Ovrel/Soap/Text.h"

ZeltaSoapOutput::ZeltaSoapOutput(Ovrel::Soap::Writer* writer) : _writer(writer) {
   // one piece plus the element that crosses its end
   _staged.reserve(kPieceBytes + 512);
}

void ZeltaSoapOutput::PutEscapedText(std::string_view text) { Ovrel::Soap::AppendEscapedText(_staged, text); }

void ZeltaSoapOutput::PutEscapedAttribute(std::string_view text) {
   Ovrel::Soap::AppendEscapedAttribute(_staged, text);
}

void ZeltaSoapOutput::Flush() {
   if (_staged.empty()) return;
   if (_writer) _writer->Write(_staged.data(), _staged.size());
   _staged.clear();
}

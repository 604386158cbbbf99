/*
 * Bridges framework log records to a Kelvo logger. CreateRecord returns null when the mapped level
 * is filtered out, and each record logs its text once, at destruction.
 */
#include "src/KelvoWrapLogger.h"

namespace ZunTovan {

KelvoWrapLoggger::Record::~Record() {
   if (_logger && _logger->GetLevel() >= _level) {
      Kelvo::Service::LogInternal(_logger.get(), _level, "%1", {_text.str()});
   }
}

std::unique_ptr<Tovan::Log::LogRecord> KelvoWrapLoggger::CreateRecord(int level) {
   int kelvoLevel = Kelvo::Service::kLogTrivia - level;
   if (!_logger || _logger->GetLevel() < kelvoLevel) return nullptr;
   return std::make_unique<Record>(_logger, kelvoLevel);
}

}  // namespace ZunTovan

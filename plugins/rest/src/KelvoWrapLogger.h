// The REST/JSON framework's logger over a Kelvo logger: framework level L is
// Kelvo level 7 - L.
#pragma once

#include <memory>
#include <sstream>

#include "Kelvo/Service/Logger.h"
#include "Tovan/Log.h"

namespace ZunTovan {

class KelvoWrapLoggger : public Tovan::Log::Logger {
public:
   explicit KelvoWrapLoggger(Kelvo::Ref<Kelvo::Service::Logger> logger) : _logger(std::move(logger)) {}

   class Record : public Tovan::Log::LogRecord {
   public:
      Record(Kelvo::Ref<Kelvo::Service::Logger> logger, int level) : _logger(std::move(logger)), _level(level) {}
      ~Record() override;
      std::ostream& stream() override { return _text; }

   private:
      Kelvo::Ref<Kelvo::Service::Logger> _logger;
      int _level;
      std::ostringstream _text;
   };

   std::unique_ptr<Tovan::Log::LogRecord> CreateRecord(int level) override;

private:
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
};

}  // namespace ZunTovan

// "zeltaOptionManager": the manager API's option interface over the
// framework's log levels (keys "config.zeltaLogLevel.<logger>").
#pragma once

#include <string>

#include "Kelvo/Service/Logger.h"
#include "Ovrel/ManagedObject.h"
#include "Zun/Types.h"

class OptionManagerImpl : public Zun::Option::OptionManager, public Ovrel::ManagedObjectImpl {
public:
   static constexpr const char* kMoId = "zeltaOptionManager";

   // parent: the plug-in's logger; the object logs to its child "OptionManager".
   OptionManagerImpl(const std::string& id, const Kelvo::Ref<Kelvo::Service::Logger>& parent);

   void QueryOptions(const Kelvo::Optional<std::string>& name,
                     Kelvo::Ref<Ovrel::DataArray<Zun::Option::OptionValue>>& result) override;
   void UpdateOptions(Ovrel::DataArray<Zun::Option::OptionValue>* changedValue) override;
   // One option holding the level of the logger the name selects; an
   // unknown logger or a name outside the family is Zun::Fault::InvalidName.
   void QueryLogLevelOption(const Kelvo::Optional<std::string>& name,
                            Kelvo::Ref<Ovrel::DataArray<Zun::Option::OptionValue>>& result) override;
   // Applies the options in order, skipping other families; an option
   // without a value ends the update. A value that is not a level's text or
   // a level the log manager refuses is logged and the next option applied.
   // At the end, one Ovrel::Fault::InvalidArgument names each option not
   // applied, the options after a missing value included.
   void UpdateLogLevelOptions(Ovrel::DataArray<Zun::Option::OptionValue>* changedValue) override;

   void _SetLogLevel(const std::string& logger, const std::string& level);
   std::string _GetLogLevel(const std::string& logger);

private:
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
};

// Notices a task reference in a call's result and registers it as a public
// task, so that the caller's later calls on that task are served locally.
// Never replaces the result.
#pragma once

#include "Kelvo/Object.h"
#include "Ovrel/AdapterServer.h"

class TaskResponseFilter : public Ovrel::ActivationResponseFilter, public Kelvo::ObjectImpl {
public:
   TaskResponseFilter() = default;
   TaskResponseFilter(const TaskResponseFilter&) = delete;
   TaskResponseFilter& operator=(const TaskResponseFilter&) = delete;

   using Ovrel::ActivationResponseFilter::Filter;
   void Filter(Ovrel::Activation* activation, Ovrel::Any* value, Kelvo::Ref<Ovrel::Any>& replacement) override {
      OnResponseValue(activation, value, replacement);
   }
   void OnResponseValue(Ovrel::Activation* activation, Ovrel::Any* value, Kelvo::Ref<Ovrel::Any>& replacement);

   std::string ToString() const override { return "TaskResponseFilter"; }

protected:
   ~TaskResponseFilter() override = default;
};

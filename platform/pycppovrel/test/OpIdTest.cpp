/*
 * Checks the ensure-and-make-current form of OpIdOnStack: which id Current() reports inside the
 * scope, what gets written back into the request context, and that the enclosing scope's id
 * returns once an inner scope ends.
 */
#include "PyCppOvrel/OpId.h"

#include <gtest/gtest.h>

#include "Ovrel/Primitive.h"

using Kelvo::Ref;
using PyCppOvrel::OpIdOnStack;

namespace {

// Reads the id stored under kKey, giving "(none)" when the key is absent or not a string
// primitive, so a missing id never matches a real one.
std::string IdIn(Ovrel::RequestContext* context) {
   auto* id = dynamic_cast<Ovrel::Primitive<std::string>*>(context->Get(OpIdOnStack::kKey).get());
   return id ? id->GetValue() : std::string("(none)");
}

// The scope that ensures an id: the context's own id, a made one when it has
// none (or an empty one), nothing without a context; the outer id comes back.
TEST(OpIdOnStackTest, EnsureAndMakeCurrent) {
   Ref<Ovrel::RequestContext> outer(new Ovrel::RequestContext());
   outer->Set(OpIdOnStack::kKey, new Ovrel::Primitive<std::string>("op-outer"));
   OpIdOnStack outerScope(outer.get(), true);
   ASSERT_EQ(OpIdOnStack::Current(), "op-outer");

   {
      // With no context there is nothing to take an id from or write into, so Current() is empty
      // inside this scope.
      OpIdOnStack none(nullptr, OpIdOnStack::EnsureAndMakeCurrent{});
      EXPECT_EQ(OpIdOnStack::Current(), "");
   }
   EXPECT_EQ(OpIdOnStack::Current(), "op-outer");

   Ref<Ovrel::RequestContext> given(new Ovrel::RequestContext());
   given->Set(OpIdOnStack::kKey, new Ovrel::Primitive<std::string>("op-given"));
   {
      OpIdOnStack scope(given.get(), OpIdOnStack::EnsureAndMakeCurrent{});
      EXPECT_EQ(OpIdOnStack::Current(), "op-given");
   }
   EXPECT_EQ(IdIn(given.get()), "op-given");

   // The "" entry leaves the context without an id; the "empty" entry stores an empty string. Both
   // must get a new id.
   for (const char* startsWith : {"", "empty"}) {
      SCOPED_TRACE(startsWith);
      Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
      if (*startsWith) context->Set(OpIdOnStack::kKey, new Ovrel::Primitive<std::string>(""));
      {
         OpIdOnStack scope(context.get(), OpIdOnStack::EnsureAndMakeCurrent{});
         const std::string made = OpIdOnStack::Current();
         // A made id is "op-" followed by 16 more characters, 19 in all, and it is stored back
         // into the context.
         EXPECT_EQ(made.size(), 19u);
         EXPECT_EQ(made.rfind("op-", 0), 0u);
         EXPECT_EQ(IdIn(context.get()), made);
         EXPECT_NE(made, "op-outer");
      }
      EXPECT_EQ(OpIdOnStack::Current(), "op-outer");
   }
}

}  // namespace

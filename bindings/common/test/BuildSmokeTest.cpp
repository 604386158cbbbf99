/*
 * Checks that a default Holder registers its type, reports its name, clones into an equal copy and
 * formats.
 */
#include <gtest/gtest.h>
#include "Ovt/Types.h"
TEST(Smoke, Builds) {
  Ovrel::InitializeStaticTypes();
  Ovt::Holder h; EXPECT_EQ(h.count, 0);
  ASSERT_NE(h._GetType(), nullptr);
  EXPECT_EQ(h._GetType()->GetName(), "ovt.Holder");
  Kelvo::Ref<Ovt::Holder> c(static_cast<Ovt::Holder*>(h._Clone()));
  EXPECT_TRUE(c->_IsEqual(&h, false));
  std::cout << h.ToString() << "\n";
}

#include <gtest/gtest.h>
#include "model/context_node.h"
TEST(Dummy, Builds) { talven::Model m; talven::build_model(m); EXPECT_EQ(m.uniform_node->top, 255); talven::destroy_model(m); }

#include "lists/message_subjects.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::lists {
namespace {

class MessageSubjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMessageSubjects(); }
  void TearDown() override { ResetMessageSubjects(); }
};

TEST_F(MessageSubjectsTest, EachSubjectOncePerMessage) {
  EXPECT_TRUE(FirstInMessage(1, "ation"));
  for (int i = 0; i < 11; ++i) EXPECT_FALSE(FirstInMessage(1, "ation")) << "line " << i + 2;
  EXPECT_TRUE(FirstInMessage(1, "other")) << "another subject in the same message";
  EXPECT_TRUE(FirstInMessage(2, "ation")) << "another connection's message";
  EndMessageSubjects(1);
  EXPECT_TRUE(FirstInMessage(1, "ation")) << "the connection's next message";
}

TEST_F(MessageSubjectsTest, AMessageCountsOnlyItsFirstFewSubjects) {
  int counted = 0;
  for (int i = 0; i < 2000; ++i) counted += FirstInMessage(9, "s" + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(counted, 8);
}

TEST_F(MessageSubjectsTest, MessagesThatNeverEndAreDroppedOldestFirst) {
  // Connections gone without an end of data or a close, more than the table keeps.
  for (uint32_t c = 100; c < 100 + 5000; ++c) ASSERT_TRUE(FirstInMessage(c, "x"));
  EXPECT_TRUE(FirstInMessage(100, "x")) << "the oldest went";
  EXPECT_FALSE(FirstInMessage(100 + 4999, "x")) << "the newest stays";
}

}  // namespace
}  // namespace vorlyn::lists

#include "lists/message_subjects.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

// Connections on several threads, each a run of messages with one subject: every message
// counts its subject once, also while other connections' messages begin and end meanwhile.
TEST_F(MessageSubjectsTest, EachMessageCountsAgainAfterItsEndOnAnyThread) {
  constexpr int kThreads = 4, kMessages = 2000;
  std::vector<int> counted(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &counted] {
      const uint32_t connection = 500 + static_cast<uint32_t>(t);
      for (int m = 0; m < kMessages; ++m) {
        counted[t] += FirstInMessage(connection, "same subject") ? 1 : 0;
        counted[t] += FirstInMessage(connection, "same subject") ? 1 : 0;
        EndMessageSubjects(connection);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counted[t], kMessages) << "thread " << t;
}

}  // namespace
}  // namespace vorlyn::lists

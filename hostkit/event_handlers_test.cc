/*
 * Checks which handlers EventHandlers calls, in what order and with what verdict, and then that
 * its list can change on one thread while four others fire. In the first two tests the data
 * pointer leads to a string that gathers one letter per call, so one comparison shows both who ran
 * and in what order. The threaded test registers with null data and counts calls in an atomic
 * instead.
 */
#include "hostkit/event_handlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn::hostkit {
namespace {

// Each handler appends its letter to the string passed as data; B refuses.
int32_t VORLYN_CDECL HandlerA(int32_t, uint32_t, EventRecord*, void* data) {
  *static_cast<std::string*>(data) += "A";
  return 0;
}
int32_t VORLYN_CDECL HandlerB(int32_t, uint32_t, EventRecord*, void* data) {
  *static_cast<std::string*>(data) += "B";
  return -1;
}
int32_t VORLYN_CDECL HandlerC(int32_t, uint32_t, EventRecord*, void* data) {
  *static_cast<std::string*>(data) += "C";
  return 0;
}

TEST(EventHandlersTest, FiresInRegistrationOrderUntilAVerdict) {
  struct Case {
    const char* name;
    std::vector<EventHandler> handlers;
    int32_t event;
    const char* want_calls;
    int32_t want_verdict;
  } cases[] = {
      {"all continue", {&HandlerA, &HandlerC}, 2, "AC", 0},
      {"a refusal stops the chain", {&HandlerA, &HandlerB, &HandlerC}, 2, "AB", -1},
      {"other events are not called", {&HandlerA}, 3, "", 0},
  };
  for (const Case& c : cases) {
    EventHandlers handlers;
    std::string calls;
    // Registrations are always for event 2, so the case that fires event 3 finds none for this
    // module and expects verdict 0 with no letters.
    for (EventHandler h : c.handlers) EXPECT_GT(handlers.Register(kModuleSmtpServer, 2, h, &calls), 0);
    handlers.Register(7, c.event, &HandlerA, &calls);  // another module never fires
    EventRecord record{};
    EXPECT_EQ(handlers.Fire(kModuleSmtpServer, c.event, &record), c.want_verdict) << c.name;
    EXPECT_EQ(calls, c.want_calls) << c.name;
  }
}

TEST(EventHandlersTest, DeregisterRemovesTheOldestMatch) {
  EventHandlers handlers;
  std::string calls;
  // A null handler is refused with 0, while accepted registrations answer a positive number.
  EXPECT_EQ(handlers.Register(20, 2, nullptr, &calls), 0);
  handlers.Register(20, 2, &HandlerA, &calls);
  handlers.Register(20, 2, &HandlerC, &calls);
  handlers.Register(20, 2, &HandlerA, &calls);
  // The list is A, C, A here. Dropping the oldest A leaves C, A and so "CA"; dropping the newest
  // would give "AC", dropping both "C".
  handlers.Deregister(20, 2, &HandlerA);
  handlers.Deregister(20, 9, &HandlerC);  // no such registration
  EventRecord record{};
  handlers.Fire(20, 2, &record);
  EXPECT_EQ(calls, "CA");
}

std::atomic<int> g_calls{0};
int32_t VORLYN_CDECL Counting(int32_t, uint32_t, EventRecord*, void*) {
  g_calls.fetch_add(1);
  return 0;
}

// Sessions fire while a plug-in registers and removes handlers.
TEST(EventHandlersTest, RegistrationsChangeWhileEventsFire) {
  EventHandlers handlers;
  handlers.Register(20, 1, &Counting, nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> sessions;
  for (int t = 0; t < 4; ++t) {
    sessions.emplace_back([&] {
      EventRecord record{};
      while (!stop.load()) handlers.Fire(20, 1, &record);
    });
  }
  // The sessions are firing before the registrations start to change.
  const int calls_before = g_calls.load();
  while (g_calls.load() == calls_before) std::this_thread::yield();
  // The changes are made to event 2 while the sessions fire event 1, so the first registration
  // stays throughout and is the one left in size() at the end.
  for (int i = 0; i < 2000; ++i) {
    handlers.Register(20, 2, &Counting, nullptr);
    handlers.Deregister(20, 2, &Counting);
  }
  // The sessions loop until they see this flag, so it must be set before the joins.
  stop.store(true);
  for (auto& s : sessions) s.join();
  EXPECT_EQ(handlers.size(), 1u);
  EXPECT_GT(g_calls.load(), calls_before);
}

}  // namespace
}  // namespace vorlyn::hostkit

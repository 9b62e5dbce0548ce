// The bounded queue between the callers that push additions (the SMTP threads) and the
// replication thread that writes them to Redis. A push never waits on the network: it takes
// the queue's lock for a move, and when the queue is full the addition is dropped and
// counted. A batch that could not be written goes back to the front, so an outage loses
// nothing while the queue has room. Internally locked; any thread may call these.
#ifndef VORLYN_ADDONS_VELMAR_OUTBOX_H_
#define VORLYN_ADDONS_VELMAR_OUTBOX_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "addons/velmar/shared_record.h"

namespace vorlyn::velmar {

class Outbox {
 public:
  // wake is called, outside the lock, when a push finds the queue empty.
  Outbox(size_t limit, std::function<void()> wake);

  // False when the queue is full: the record is dropped and counted.
  bool Push(Record record);
  // Up to max records from the front, oldest first.
  std::vector<Record> Take(size_t max);
  // Puts a batch that was not written back at the front, in its order. What no longer fits
  // (pushes came meanwhile) is dropped from the batch's oldest end and counted.
  void Return(std::vector<Record> batch);

  size_t size() const;
  uint64_t dropped() const;

 private:
  const size_t limit_;
  const std::function<void()> wake_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::deque<Record> queue_;
  uint64_t dropped_ = 0;
};

}  // namespace vorlyn::velmar

#endif  // VORLYN_ADDONS_VELMAR_OUTBOX_H_

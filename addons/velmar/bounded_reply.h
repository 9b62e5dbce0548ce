// Bounds on what a Redis server may send: the reply objects are built by our own functions,
// which refuse a bulk string over 64 KiB, an array over 100,000 elements, arrays nested
// deeper than 2 levels and a reply over 16 MiB in all; the reader's unparsed input may not
// pass 4 MiB (a bulk string declared longer is never buffered whole). A refusal is a broken
// link, which the caller treats as an outage. Used on the channel's thread only.
#ifndef VORLYN_ADDONS_VELMAR_BOUNDED_REPLY_H_
#define VORLYN_ADDONS_VELMAR_BOUNDED_REPLY_H_

#include <cstddef>
#include <string>

struct redisContext;
struct redisReader;

namespace vorlyn::velmar {

struct ReplyLimits {
  size_t max_string = 64 * 1024;
  size_t max_elements = 100000;
  int max_depth = 2;
  size_t max_reply_bytes = 16 * 1024 * 1024;
  size_t max_buffer = 4 * 1024 * 1024;
};

// What a reader bounded by Bound() tracks; lives as long as the reader.
struct ReplyBudget {
  ReplyLimits limits;
  size_t reply_bytes = 0;  // of the reply being built
  std::string refused;     // why the last reply was refused, empty when none was
};

// Makes the reader build its replies with the bounded functions, charging budget.
void Bound(redisReader* reader, ReplyBudget* budget);

// Why the reader's input is over its bound, or empty.
std::string BufferOverrun(const redisReader* reader, const ReplyBudget& budget);

// As redisGetReply on a blocking context, with the buffer bound checked after each read:
// writes what is pending, then reads until one reply is whole. False with *why set on a
// failure of the link or a refused reply.
bool GetBoundedReply(redisContext* c, const ReplyBudget& budget, void** reply, std::string* why);

}  // namespace vorlyn::velmar

#endif  // VORLYN_ADDONS_VELMAR_BOUNDED_REPLY_H_

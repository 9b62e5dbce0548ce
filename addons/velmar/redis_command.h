// Small helpers around hiredis for the channel's thread: replies owned by a unique pointer,
// commands appended with binary-safe arguments, the text of a reply, the steady clock.
#ifndef VORLYN_ADDONS_VELMAR_REDIS_COMMAND_H_
#define VORLYN_ADDONS_VELMAR_REDIS_COMMAND_H_

#include <hiredis/hiredis.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::velmar {

using Reply = std::unique_ptr<redisReply, void (*)(void*)>;

inline Reply Wrap(void* reply) { return Reply(static_cast<redisReply*>(reply), freeReplyObject); }

// The context's error text, or fallback when it has none.
std::string ErrorOf(redisContext* c, const char* fallback);

// Appends one command to the context's output; false when it cannot be queued.
bool Append(redisContext* c, const std::vector<std::string>& args);

// The text of a string or status reply; empty for anything else.
std::string_view TextOf(const redisReply* r);

// Milliseconds of the steady clock.
int64_t SteadyMs();

}  // namespace vorlyn::velmar

#endif  // VORLYN_ADDONS_VELMAR_REDIS_COMMAND_H_

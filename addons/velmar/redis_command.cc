/*
 * Turns std::string arguments into the pointer and length arrays hiredis wants, and turns its
 * replies and errors back into text. A queued command is only copied into the context's output
 * buffer; it goes out when a reply is next awaited.
 */
#include "addons/velmar/redis_command.h"

#include <chrono>

namespace vorlyn::velmar {
namespace {

// A command's arguments as hiredis takes them, each binary-safe.
struct Argv {
  // Only points into args, which must therefore outlive this object.
  explicit Argv(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
      pointers.push_back(a.data());
      lengths.push_back(a.size());
    }
  }
  int count() const { return static_cast<int>(pointers.size()); }
  std::vector<const char*> pointers;
  std::vector<size_t> lengths;
};

}  // namespace

std::string ErrorOf(redisContext* c, const char* fallback) {
  if (c != nullptr && c->err != 0) return c->errstr;
  return fallback;
}

bool Append(redisContext* c, const std::vector<std::string>& args) {
  Argv argv(args);
  return redisAppendCommandArgv(c, argv.count(), argv.pointers.data(), argv.lengths.data()) ==
         REDIS_OK;
}

std::string_view TextOf(const redisReply* r) {
  // The view borrows from r and ends with it.
  if (r == nullptr || (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS)) return {};
  return std::string_view(r->str, r->len);
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vorlyn::velmar

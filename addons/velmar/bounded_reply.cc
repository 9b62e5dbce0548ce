/*
 * Limits what a hiredis reader will build and hold. Bound installs creation callbacks that check a
 * limit, charge the shared budget, allocate, and attach the object to its parent, in that order. A
 * null from one of them makes hiredis fail the parse, while the reason stays in the budget, where
 * GetBoundedReply looks first. BufferOverrun covers what the callbacks cannot see: input still
 * waiting for its end.
 */
#include "addons/velmar/bounded_reply.h"

#include <hiredis/hiredis.h>

#include <cstdlib>
#include <cstring>

namespace vorlyn::velmar {
namespace {

ReplyBudget* BudgetOf(const redisReadTask* task) { return static_cast<ReplyBudget*>(task->privdata); }

int Depth(const redisReadTask* task) {
  int depth = 0;
  for (const redisReadTask* t = task->parent; t != nullptr; t = t->parent) ++depth;
  return depth;
}

// Charges n bytes to the reply being built; a new reply starts at the top-level object.
bool Charge(const redisReadTask* task, size_t n, const char* what) {
  ReplyBudget* budget = BudgetOf(task);
  if (budget == nullptr) return false;
  // hiredis creates a parent before its children, so the object without a parent is the first of
  // its reply.
  if (task->parent == nullptr) {
    budget->reply_bytes = 0;
    budget->refused.clear();
  }
  budget->reply_bytes += n;
  if (budget->reply_bytes > budget->limits.max_reply_bytes) {
    budget->refused = std::string("reply over ") +
                      std::to_string(budget->limits.max_reply_bytes) + " bytes (" + what + ")";
    return false;
  }
  return true;
}

// Attaches the object to its parent's slot at once, so freeing the root also frees a half-built
// reply. calloc leaves the pointers null, which freeReplyObject skips.
redisReply* NewReply(const redisReadTask* task, int type) {
  auto* r = static_cast<redisReply*>(std::calloc(1, sizeof(redisReply)));
  if (r == nullptr) return nullptr;
  r->type = type;
  if (task->parent != nullptr) {
    auto* parent = static_cast<redisReply*>(task->parent->obj);
    if (parent == nullptr || parent->type != REDIS_REPLY_ARRAY ||
        static_cast<size_t>(task->idx) >= parent->elements) {
      std::free(r);
      return nullptr;
    }
    parent->element[task->idx] = r;
  }
  return r;
}

void* CreateString(const redisReadTask* task, char* str, size_t len) {
  ReplyBudget* budget = BudgetOf(task);
  if (budget == nullptr) return nullptr;
  if (len > budget->limits.max_string) {
    budget->refused = "bulk string of " + std::to_string(len) + " bytes (at most " +
                      std::to_string(budget->limits.max_string) + ")";
    return nullptr;
  }
  // Charged before malloc, so a refused string is never copied; the extra byte is the terminator.
  if (!Charge(task, sizeof(redisReply) + len + 1, "strings")) return nullptr;
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, str, len);
  copy[len] = '\0';
  redisReply* r = NewReply(task, task->type);
  if (r == nullptr) {
    std::free(copy);
    return nullptr;
  }
  r->str = copy;
  r->len = len;
  return r;
}

void* CreateArray(const redisReadTask* task, int elements) {
  ReplyBudget* budget = BudgetOf(task);
  if (budget == nullptr) return nullptr;
  // A top-level array gives 0 + 1 = 1, one inside it 2, and a third level 3, which passes the
  // default of 2.
  if (Depth(task) + 1 > budget->limits.max_depth) {
    budget->refused = "arrays nested deeper than " + std::to_string(budget->limits.max_depth);
    return nullptr;
  }
  const size_t count = elements > 0 ? static_cast<size_t>(elements) : 0;
  if (count > budget->limits.max_elements) {
    budget->refused = "array of " + std::to_string(count) + " elements (at most " +
                      std::to_string(budget->limits.max_elements) + ")";
    return nullptr;
  }
  if (!Charge(task, sizeof(redisReply) + count * sizeof(redisReply*), "arrays")) return nullptr;
  redisReply** slots = nullptr;
  // calloc of 0 elements may return null, which would look like a failure, so an empty array skips
  // it.
  if (count > 0) {
    slots = static_cast<redisReply**>(std::calloc(count, sizeof(redisReply*)));
    if (slots == nullptr) return nullptr;
  }
  // The type is REDIS_REPLY_ARRAY whatever task->type holds, since NewReply accepts only that type
  // as a parent.
  redisReply* r = NewReply(task, REDIS_REPLY_ARRAY);
  if (r == nullptr) {
    std::free(slots);
    return nullptr;
  }
  r->element = slots;
  r->elements = count;
  return r;
}

void* CreateInteger(const redisReadTask* task, long long value) {
  if (!Charge(task, sizeof(redisReply), "integers")) return nullptr;
  redisReply* r = NewReply(task, REDIS_REPLY_INTEGER);
  if (r != nullptr) r->integer = value;
  return r;
}

void* CreateNil(const redisReadTask* task) {
  if (!Charge(task, sizeof(redisReply), "nils")) return nullptr;
  return NewReply(task, REDIS_REPLY_NIL);
}

// Filled by position, so the order must follow hiredis's struct.
redisReplyObjectFunctions kBoundedFunctions = {CreateString, CreateArray, CreateInteger, CreateNil,
                                               freeReplyObject};

}  // namespace

// The reader keeps the raw budget pointer, which reaches the callbacks as privdata; with a null
// one they refuse every object.
void Bound(redisReader* reader, ReplyBudget* budget) {
  reader->fn = &kBoundedFunctions;
  reader->privdata = budget;
}

std::string BufferOverrun(const redisReader* reader, const ReplyBudget& budget) {
  const size_t unparsed = reader->len > reader->pos ? reader->len - reader->pos : 0;
  if (unparsed <= budget.limits.max_buffer) return {};
  return "more than " + std::to_string(budget.limits.max_buffer) +
         " bytes of one reply waiting (a bulk string declared too long)";
}

bool GetBoundedReply(redisContext* c, const ReplyBudget& budget, void** reply, std::string* why) {
  *reply = nullptr;
  // The refusal goes first, since hiredis reports a null from a callback as running out of memory.
  auto failed = [&](const char* fallback) {
    if (!budget.refused.empty()) *why = "refused reply: " + budget.refused;
    else *why = c->err != 0 ? std::string(c->errstr) : fallback;
    return false;
  };
  // An earlier read may have brought this reply already; then nothing is written or read.
  if (redisGetReplyFromReader(c, reply) != REDIS_OK) return failed("bad reply");
  if (*reply != nullptr) return true;
  int done = 0;
  do {
    if (redisBufferWrite(c, &done) != REDIS_OK) return failed("cannot write");
  } while (done == 0);
  for (;;) {
    if (redisBufferRead(c) != REDIS_OK) return failed("connection closed");
    if (redisGetReplyFromReader(c, reply) != REDIS_OK) return failed("bad reply");
    if (*reply != nullptr) return true;
    // Checked after parsing, so a finished reply is not counted. CreateString runs once a bulk
    // string is complete, too late to stop it from filling the buffer.
    if (std::string over = BufferOverrun(c->reader, budget); !over.empty()) {
      *why = "refused reply: " + over;
      return false;
    }
  }
}

}  // namespace vorlyn::velmar

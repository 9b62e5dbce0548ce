/*
 * Turns the host's decision log and short-term blacklist into JSON for the admin page and lets the
 * page remove listings. AddDecisionRoutes binds four handlers; the two GET handlers parse the
 * query, take data from the log or blacklist, and hand it to DecisionsJson or BlacklistsJson,
 * which both serialize through Dump. The blacklist view joins two sources: listings give address
 * and expiry, and the log supplies the rule behind them. The environment's log, blacklist and
 * decision pointers may each be null, and the handlers still answer then.
 */
#include "admin/decisions_api.h"

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "support/ip_address.h"

namespace vorlyn::admin {
namespace {

using nlohmann::json;

// With the library's default error handler, dump throws on invalid UTF-8, so one odd HELO text
// would cost the whole reply. Indent -1 gives compact output.
std::string Dump(const json& j) {
  // Texts a client gave may be any bytes: what is not UTF-8 is shown replaced.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// True only if the whole text is one number that fits T: "12x" fails because end stops at the x,
// and leading spaces or a plus sign fail too. On false, *value may already have been written
// ("12x" leaves 12), so callers must not use it.
template <typename T>
bool ParseNumber(const std::string& text, T* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Steady time has no relation to 1970; use it only against the blacklist's own deadlines, never as
// a date.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::string BlacklistName(const std::string& program) {
  return "short-term blacklist (" + program + ")";
}

}  // namespace

std::string ExemptLine(const std::string& program, const std::string& client) {
  // A colon marks IPv6. The prefix is always full length, so the line exempts this one address and
  // no neighbours.
  const bool v6 = client.find(':') != std::string::npos;
  // Any program name other than "vorlyn-milter" gets the smtpd file.
  const std::string file = program == "vorlyn-milter" ? "milter.ini [Milter]" : "smtpd.ini [Server]";
  return "Exempt=" + client + (v6 ? "/128" : "/32") + "   ; " + file +
         ": add to the comma list; the plug-in then leaves this client unfiltered";
}

std::string DecisionsJson(const hostkit::DecisionLog::Page& page, size_t capacity,
                          const std::string& program) {
  // Made an array up front so that an empty page serializes as [] and not null.
  json list = json::array();
  for (const hostkit::Decision& d : page.decisions) {
    list.push_back({{"ref", d.ref},
                    {"time", d.time_ms},
                    {"kind", d.kind},
                    {"observed", d.observed},
                    {"blacklisted", d.blacklisted},
                    {"stage", d.stage},
                    {"client", d.client},
                    {"helo", d.helo},
                    {"sender", d.sender},
                    {"recipients", d.recipients},
                    {"rule", d.rule},
                    {"reply", d.reply},
                    {"exempt_line", ExemptLine(program, d.client)}});
  }
  return Dump({{"capacity", capacity},
               {"held", page.held},
               {"matched", page.matched},
               {"decisions", std::move(list)}});
}

std::string BlacklistsJson(const hostkit::ShortTermBlacklist& blacklist,
                           const hostkit::DecisionLog* decisions, const std::string& program,
                           int64_t now_ms, uint64_t steady_ms) {
  size_t total = 0;
  const auto listings = blacklist.Listings(steady_ms, kMaxListingsShown, &total);
  // The newest blacklisting decision of each client, found in one pass.
  std::unordered_map<std::string, hostkit::Decision> why;
  if (decisions != nullptr) {
    for (hostkit::Decision& d : decisions->All()) {
      // Later decisions overwrite earlier ones, so "newest" relies on All() giving the oldest
      // first. The key must be spelled like listing.address, or the lookup below misses.
      if (d.blacklisted) why[support::ClientKeyText(d.client, 64)] = std::move(d);
    }
  }
  json entries = json::array();
  for (const auto& listing : listings) {
    // Carries the deadline from the steady clock to the wall clock: until_ms 90500 at steady_ms
    // 60000 leaves 30500, so "until" is now_ms + 30500 and "left_s" is 30, rounded down.
    const int64_t left_ms = static_cast<int64_t>(listing.until_ms - steady_ms);
    json entry = {{"address", listing.address},
                  {"until", now_ms + left_ms},
                  {"left_s", left_ms / 1000}};
    auto it = why.find(listing.address);
    if (it != why.end()) {
      entry["rule"] = it->second.rule;
      entry["added"] = it->second.time_ms;
      entry["ref"] = it->second.ref;
    } else {
      // Shared by another host, or older than the decisions kept.
      entry["rule"] = "";
      entry["added"] = nullptr;
      entry["ref"] = "";
    }
    entries.push_back(std::move(entry));
  }
  json list = {{"name", BlacklistName(program)},
               {"count", total},
               {"shown", listings.size()},
               {"entries", std::move(entries)}};
  return Dump({{"lists", json::array({std::move(list)})}});
}

void AddDecisionRoutes(HttpServer& http, DecisionsApiEnvironment env) {
  // Each handler holds its own copy of env, but the pointers in it are shared and must outlive the
  // server's routes.
  http.Get("/api/decisions", [env](const HttpRequest& req, HttpResponse& res) {
    hostkit::DecisionFilter filter;
    filter.client = req.Param("client");
    filter.sender = req.Param("sender");
    filter.recipient = req.Param("recipient");
    filter.rule = req.Param("rule");
    filter.kind = req.Param("kind");
    filter.text = req.Param("q");
    const struct {
      const char* name;
      int64_t* value;
    } times[] = {{"from", &filter.from_ms}, {"to", &filter.to_ms}};
    for (const auto& t : times) {
      // An empty "from" or "to" counts as not given and keeps the filter's default.
      if (!req.Param(t.name).empty() &&
          (!ParseNumber(req.Param(t.name), t.value) || *t.value < 0)) {
        return res.Text(400, std::string(t.name) + ": milliseconds since 1970");
      }
    }
    // Unlike the times, a "limit" that is present but empty is refused with 400.
    if (req.HasParam("limit") &&
        (!ParseNumber(req.Param("limit"), &filter.limit) || filter.limit < 1 ||
         filter.limit > 1000)) {
      return res.Text(400, "limit: 1 to 1000");
    }
    res.content_type = "application/json";
    if (env.decisions == nullptr) {
      res.body = DecisionsJson({}, 0, env.program);
      return;
    }
    res.body = DecisionsJson(env.decisions->Query(filter), env.decisions->capacity(), env.program);
  });
  http.Get("/api/blacklists", [env](const HttpRequest&, HttpResponse& res) {
    res.content_type = "application/json";
    if (env.blacklist == nullptr) {
      res.body = "{\"lists\":[]}";
      return;
    }
    res.body = BlacklistsJson(*env.blacklist, env.decisions, env.program, WallMs(), SteadyMs());
  });
  http.Post("/api/blacklists/remove", [env](const HttpRequest& req, HttpResponse& res) {
    const std::string address = req.Param("address");
    if (address.empty() || address.size() > 64) {
      return res.Text(400, "address: a client address or a listing, as the list shows it");
    }
    // A missing blacklist and an unlisted address give the same 404.
    if (env.blacklist == nullptr || !env.blacklist->Remove(address)) {
      return res.Text(404, address + " is not on the " + BlacklistName(env.program) +
                               "; the tracker's own blacklist is reset from the plug-in's "
                               "dialog (\"Reset blacklist\")");
    }
    if (env.log) {
      env.log->Info(env.program + ": admin page: " + address + " removed from the " +
                    BlacklistName(env.program));
    }
    res.Text(200, "removed");
  });
  http.Post("/api/blacklists/clear", [env](const HttpRequest&, HttpResponse& res) {
    // Without a blacklist this still answers 200, with a count of 0.
    const size_t n = env.blacklist ? env.blacklist->Clear() : 0;
    if (env.log) {
      env.log->Info(env.program + ": admin page: " + std::to_string(n) +
                    " listings removed from the " + BlacklistName(env.program));
    }
    res.Text(200, "removed " + std::to_string(n));
  });
}

}  // namespace vorlyn::admin

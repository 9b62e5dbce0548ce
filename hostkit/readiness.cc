/*
 * Keeps named conditions and probes, each list with its own limit of kMaxConditions, and reports
 * both as one list. One mutex guards the two lists, but Check runs the probes on copies after
 * releasing it, so a slow probe does not hold up Set, Remove or AddProbe.
 */
#include "hostkit/readiness.h"

#include <algorithm>

namespace vorlyn::hostkit {

bool Readiness::Set(const std::string& name, bool ready, const std::string& detail) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Condition& c : conditions_) {
    if (c.name == name) {
      c.ready = ready;
      c.detail = detail;
      return true;
    }
  }
  // Only a new name can be turned away; a known one is updated even when the list is full.
  if (conditions_.size() >= kMaxConditions) return false;
  conditions_.push_back(Condition{name, ready, detail});
  return true;
}

void Readiness::Remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(conditions_, [&](const Condition& c) { return c.name == name; });
  // A Check that has already copied the list may still run the removed probe.
  std::erase_if(probes_, [&](const NamedProbe& p) { return p.name == name; });
}

bool Readiness::AddProbe(const std::string& name, Probe probe) {
  // Shared, so a running Check keeps its probe alive while this call replaces it.
  auto shared = std::make_shared<const Probe>(std::move(probe));
  std::lock_guard<std::mutex> lock(mu_);
  for (NamedProbe& p : probes_) {
    if (p.name == name) {
      p.probe = std::move(shared);
      return true;
    }
  }
  if (probes_.size() >= kMaxConditions) return false;
  probes_.push_back(NamedProbe{name, std::move(shared)});
  return true;
}

std::vector<Readiness::Condition> Readiness::Check() const {
  std::vector<Condition> out;
  std::vector<NamedProbe> probes;
  {
    std::lock_guard<std::mutex> lock(mu_);
    out = conditions_;
    probes = probes_;
  }
  for (const NamedProbe& p : probes) {
    Condition c;
    c.name = p.name;
    try {
      // An empty probe counts as not ready instead of being called.
      c.ready = *p.probe && (*p.probe)(&c.detail);
    } catch (...) {
      c.ready = false;
      c.detail = "the check failed";
    }
    out.push_back(std::move(c));
  }
  return out;
}

// An empty list counts as ready.
bool Readiness::AllReady(const std::vector<Condition>& conditions) {
  return std::all_of(conditions.begin(), conditions.end(),
                     [](const Condition& c) { return c.ready; });
}

}  // namespace vorlyn::hostkit

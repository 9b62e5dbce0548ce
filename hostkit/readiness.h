// What a server must have before it takes traffic, for the admin page's /readyz: named
// conditions that the server's parts set as they change (listening, the plug-in loaded, the
// health of each DNS zone) and probes that are asked at each check (the sharing link). A
// check is ready when every condition and every probe is. At most kMaxConditions of each;
// more are refused. Internally locked; any thread may call. A probe runs without the lock and
// must not call back into this object.
#ifndef VORLYN_HOSTKIT_READINESS_H_
#define VORLYN_HOSTKIT_READINESS_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlyn::hostkit {

class Readiness {
 public:
  static constexpr size_t kMaxConditions = 256;
  // True when ready; *detail may say why not (or what is fine).
  using Probe = std::function<bool(std::string* detail)>;

  struct Condition {
    std::string name;
    bool ready = false;
    std::string detail;
  };

  // Sets the condition of that name, made on first use. False when the table is full.
  bool Set(const std::string& name, bool ready, const std::string& detail = {});
  // The condition is no longer needed (a DNS zone taken out of the settings).
  void Remove(const std::string& name);
  // A probe of that name, replacing one of the same name. False when the table is full.
  bool AddProbe(const std::string& name, Probe probe);

  // Every condition and every probe's answer, in the order they were made.
  std::vector<Condition> Check() const;
  static bool AllReady(const std::vector<Condition>& conditions);

 private:
  struct NamedProbe {
    std::string name;
    std::shared_ptr<const Probe> probe;
  };
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Condition> conditions_;
  std::vector<NamedProbe> probes_;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_READINESS_H_

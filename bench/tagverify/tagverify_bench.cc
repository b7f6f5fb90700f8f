// Validates the deployment configuration record (config::DrovoConfig) with N nodes (default 1000)
// and its own rules, with the compiled-expression cache on, and compares with the same checks
// written by hand in C++ (the floor). Prints milliseconds per validation and the ratio
// ours/hand-written.
//
//   tagverify_bench [nodes] [rounds]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "tagverify/tagverify.h"

namespace {

using namespace drovo;  // NOLINT
using config::DrovoConfig;
using config::Node;
using config::SSHProfile;
using config::SSHTarget;

// What the bootstrap plugin's annotations would set: SSH on, three roles.
const bool kSSHEnabled = true;
// Passed to the engine as the variable nodeRoles and read by in_roles in the hand-written checks.
const std::vector<std::string> kNodeRoles = {"master", "worker", "storage"};

// A valid configuration with `nodes` nodes, a few profiles and one bastion.
DrovoConfig MakeConfig(size_t nodes) {
  // The admin profile names the bastion "jump", whose own profile is jumper. No bastion uses a
  // profile that routes back through itself, so the loop check in ValidateByHand finds nothing.
  DrovoConfig c;
  c.SSH.Profiles["default"] = SSHProfile{"", "", "", "root", "secret", 22};
  c.SSH.Profiles["admin"] = SSHProfile{"jump", "", "", "admin", "secret", 2222};
  c.SSH.Profiles["jumper"] = SSHProfile{"", "", "", "jump", "secret", 22};
  c.SSH.Bastions["jump"] = SSHTarget{"10.0.0.1", "jumper"};
  for (size_t i = 0; i < nodes; ++i) {
    Node n;
    n.Name = "node-" + std::to_string(i);
    n.AdvertiseAddress = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    // Every third node, starting at 0, is a master and the rest are workers; both roles are in
    // kNodeRoles.
    n.Roles = {i % 3 == 0 ? "master" : "worker"};
    // Odd nodes use the default profile and even nodes use admin, which goes through the bastion.
    n.SSH = SSHTarget{n.AdvertiseAddress, i % 2 ? "default" : "admin"};
    c.Cluster.Nodes.push_back(std::move(n));
  }
  return c;
}

// Builds a new verifier on every call, so a timed call includes construction. It exits the process
// if construction fails, or on an error that is not made of assertion failures, and otherwise
// returns the number of assertion errors.
size_t ValidateWithEngine(DrovoConfig& c, bool cache) {
  auto tv = tagverify::New(rt::ValueOf(c),
                           {tagverify::WithFuncOrVar("nodeRoles", rt::MakeAny(kNodeRoles)),
                            tagverify::WithFuncOrVar("sshEnabled", rt::MakeAny(kSSHEnabled)),
                            tagverify::WithCache(cache)});
  if (!tv.ok()) {
    std::fprintf(stderr, "%s\n", tv.error().message().c_str());
    std::exit(1);
  }
  Error err = (*tv)->Assert();
  // An error with no MultiError parts comes from the engine itself rather than from rules the
  // configuration broke.
  if (err && MultiError::PartsOf(err).empty()) {
    std::fprintf(stderr, "hard error: %s\n", err.message().c_str());
    std::exit(1);
  }
  return (*tv)->AssertErrors().size();
}

// The same rules, hand-written: the floor.
size_t ValidateByHand(const DrovoConfig& c) {
  // Only the count is returned; the strings just label each failure.
  std::vector<std::string> errors;
  auto in_roles = [&](const std::string& r) {
    return std::find(kNodeRoles.begin(), kNodeRoles.end(), r) != kNodeRoles.end();
  };
  auto check_target = [&](const SSHTarget& t, const std::string& path) {
    if (kSSHEnabled && !tagverify::IsIP(t.Host)) errors.push_back(path + ".host");
    if (kSSHEnabled && !c.SSH.Profiles.count(t.Profile)) errors.push_back(path + ".profile");
  };
  for (const auto& [name, b] : c.SSH.Bastions) check_target(b, "ssh.bastions['" + name + "']");
  // Flags a bastion whose own profile names that same bastion, and flags it once at most.
  for (const auto& [name, b] : c.SSH.Bastions) {
    auto it = c.SSH.Profiles.find(b.Profile);
    if (it != c.SSH.Profiles.end() && it->second.Bastion == name) {
      errors.push_back("ssh.bastions");
      break;
    }
  }
  for (const auto& [name, p] : c.SSH.Profiles) {
    if (!p.Bastion.empty() && !c.SSH.Bastions.count(p.Bastion)) errors.push_back(name + ".bastion");
    struct stat st;
    // Needs either a password or a key path that stat can reach.
    if (p.Password.empty() && (p.Key.empty() || ::stat(p.Key.c_str(), &st) != 0)) {
      errors.push_back(name + ".key");
    }
    if (!p.Passphrase.empty() && p.Key.empty()) errors.push_back(name + ".passphrase");
    if (p.User.empty()) errors.push_back(name + ".user");
    if (p.Key.empty() && p.Password.empty()) errors.push_back(name + ".password");
    // Accepts ports 1 to 65535.
    if (p.Port <= 0 || p.Port >= 65536) errors.push_back(name + ".port");
  }
  if (kSSHEnabled && c.SSH.Profiles.empty()) errors.push_back("ssh.profiles");
  const auto& nodes = c.Cluster.Nodes;
  // Name uniqueness through one count per name, as the engine's run memo does.
  std::unordered_map<std::string_view, size_t> names;
  // The string_view keys point into the nodes' own names, so they stay valid while c lives. Two
  // nodes both named node-1 give a count of 2, and each of them adds "name".
  for (const Node& m : nodes) ++names[m.Name];
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (n.Name.empty() || names[n.Name] != 1) errors.push_back("name");
    if (!n.AdvertiseAddress.empty() && !tagverify::IsIP(n.AdvertiseAddress)) {
      errors.push_back("advertise-address");
    }
    if (n.Roles.empty() || !std::all_of(n.Roles.begin(), n.Roles.end(), in_roles)) {
      errors.push_back("roles");
    }
    check_target(n.SSH, "cluster.nodes[" + std::to_string(i) + "].ssh");
  }
  if (kSSHEnabled && nodes.empty()) errors.push_back("cluster.nodes");
  return errors.size();
}

// Returns the fastest of `rounds` timed calls in milliseconds; with rounds ≤ 0 it returns 1e300.
template <typename Fn>
double BestMs(int rounds, Fn&& fn) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t nodes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  DrovoConfig config = MakeConfig(nodes);

  // The first validation compiles the rules into the process-wide cache.
  size_t errors = 0;
  // This run also compiles the rules into the cache, so it is timed on its own.
  double first = BestMs(1, [&] { errors += ValidateWithEngine(config, true); });
  double cached = BestMs(rounds, [&] { errors += ValidateWithEngine(config, true); });
  // Uses a fifth as many rounds, and at least one: rounds = 20 gives 4.
  double uncached =
      BestMs(std::max(1, rounds / 5), [&] { errors += ValidateWithEngine(config, false); });
  size_t hand_errors = 0;
  double hand = BestMs(rounds, [&] { hand_errors += ValidateByHand(config); });
  // The configuration is built valid, so any counted error means the checks and the configuration
  // disagree.
  if (errors != 0 || hand_errors != 0) {
    std::fprintf(stderr, "unexpected failures: engine %zu, by hand %zu\n", errors, hand_errors);
    return 1;
  }
  std::printf("nodes=%zu rounds=%d (best round)\n", nodes, rounds);
  std::printf("engine, first run (compiles)  %9.3f ms\n", first);
  std::printf("engine, cache on              %9.3f ms\n", cached);
  std::printf("engine, cache off             %9.3f ms\n", uncached);
  std::printf("hand-written C++              %9.3f ms\n", hand);
  // Below 1 means the cached engine beat the hand-written checks.
  std::printf("ratio cache on / hand-written %9.2f\n", cached / hand);
  return 0;
}

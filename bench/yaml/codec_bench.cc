// Decoding and encoding of a large configuration-shaped document through rt, against the
// libraries' own trees doing the same parse/write work (yaml-cpp for YAML, nlohmann-json for
// JSON). Prints the best of several rounds and the ratio ours/peer.
//
// Usage: codec_bench [nodes] [rounds]
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/json.h"
#include "rt/native.h"
#include "yaml/yaml.h"

namespace bench {

// Registered with rt below; each field's tag string names its key in YAML and in JSON, and the two
// keys happen to match for both fields here.
struct Target {
  std::string Host;
  std::string Profile;
};
DROVO_RT_RECORD(Target)
void DescribeRt(drovo::rt::RecordDescriber<Target>& d) {
  d.Named("example.com/bench/config", "SSHTarget");
  d.Field("Host", &Target::Host, R"(yaml:"host" json:"host")");
  d.Field("Profile", &Target::Profile, R"(yaml:"profile" json:"profile")");
}

// The record repeated once per entry in the benchmark document; SSH nests a Target record, and
// Weight is a long filled from the loop index in Make.
struct Node {
  std::string Name;
  std::string Address;
  std::vector<std::string> Roles;
  Target SSH;
  long Weight = 0;
};
DROVO_RT_RECORD(Node)
void DescribeRt(drovo::rt::RecordDescriber<Node>& d) {
  d.Named("example.com/bench/config", "Node");
  d.Field("Name", &Node::Name, R"(yaml:"name" json:"name")");
  // The only field whose key differs between the formats: "advertise-address" in YAML, "address"
  // in JSON. Because of omitempty it is dropped when empty, but Make always sets it, so it is
  // always written.
  d.Field("Address", &Node::Address,
          R"(yaml:"advertise-address,omitempty" json:"address,omitempty")");
  d.Field("Roles", &Node::Roles, R"(yaml:"roles" json:"roles")");
  d.Field("SSH", &Node::SSH, R"(yaml:"ssh" json:"ssh")");
  d.Field("Weight", &Node::Weight, R"(yaml:"weight" json:"weight")");
}

struct Profile {
  std::string User;
  std::string Key;
  long Port = 0;
};
DROVO_RT_RECORD(Profile)
void DescribeRt(drovo::rt::RecordDescriber<Profile>& d) {
  d.Named("example.com/bench/config", "SSHProfile");
  d.Field("User", &Profile::User, R"(yaml:"user" json:"user")");
  d.Field("Key", &Profile::Key, R"(yaml:"key,omitempty" json:"key,omitempty")");
  d.Field("Port", &Profile::Port, R"(yaml:"port" json:"port")");
}

struct Config {
  std::map<std::string, Profile> Profiles;
  std::vector<Node> Nodes;
};
DROVO_RT_RECORD(Config)
void DescribeRt(drovo::rt::RecordDescriber<Config>& d) {
  d.Named("example.com/bench/config", "DrovoConfig");
  d.Field("Profiles", &Config::Profiles, R"(yaml:"profiles" json:"profiles")");
  d.Field("Nodes", &Config::Nodes, R"(yaml:"nodes" json:"nodes")");
}

// Builds nodes/5+1 profiles and `nodes` node entries. Each node points at profile i % (nodes/5+1),
// so every reference names a profile that exists. For example, nodes=2000 gives 401 profiles, and
// node 450 uses profile-49. With nodes=0 there is one profile and no nodes.
Config Make(int nodes) {
  Config c;
  for (int i = 0; i < nodes / 5 + 1; ++i) {
    c.Profiles["profile-" + std::to_string(i)] =
        Profile{"user" + std::to_string(i), "/keys/id_" + std::to_string(i), 22};
  }
  for (int i = 0; i < nodes; ++i) {
    // The third octet is i/250 and the fourth is i%250+1, so the fourth stays between 1 and 250.
    // For example, i=251 gives 10.0.1.2.
    std::string ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    c.Nodes.push_back(Node{"node-" + std::to_string(i),
                           ip,
                           {"master", "worker", "storage"},
                           Target{ip, "profile-" + std::to_string(i % (nodes / 5 + 1))},
                           i});
  }
  return c;
}

// Returns the fastest of `rounds` timed calls, since the minimum is least disturbed by noise. If
// rounds is 0 or negative, it returns the 1e30 start value.
double BestSeconds(int rounds, const std::function<void()>& fn) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

// A ratio below 1 means rt was faster than the peer library.
void Report(const char* what, double ours, double peer) {
  std::printf("%-28s ours %9.2f ms   peer %9.2f ms   ratio %.2f\n", what, ours * 1e3, peer * 1e3,
              ours / peer);
}

// Called from inside timed lambdas, so any failure ends the whole run with status 1 instead of
// producing a timing.
void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace bench

int main(int argc, char** argv) {
  // atoi gives 0 for non-numeric text, which yields a document with one profile and no nodes.
  int nodes = argc > 1 ? std::atoi(argv[1]) : 2000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  bench::Config config = bench::Make(nodes);

  // Both texts are produced once by rt's own encoders, so rt and the peer decode exactly the same
  // bytes.
  auto yaml_text = drovo::yaml::Marshal(config);
  if (!yaml_text.ok()) bench::Fail(yaml_text.error().message());
  auto json_text = drovo::json::Marshal(config);
  if (!json_text.ok()) bench::Fail(json_text.error().message());
  size_t yaml_nodes = 0;
  {
    // Counts every value plus one per map key. For example, {a: [1, 2]} counts the map, the key a,
    // the sequence and two scalars: 5.
    std::function<void(const YAML::Node&)> count = [&](const YAML::Node& n) {
      ++yaml_nodes;
      if (n.IsMap()) {
        for (const auto& kv : n) {
          ++yaml_nodes;
          count(kv.second);
        }
      } else if (n.IsSequence()) {
        for (const auto& item : n) count(item);
      }
    };
    count(YAML::Load(*yaml_text));
  }
  std::printf("document: %d nodes entries, YAML %zu bytes (%zu YAML nodes), JSON %zu bytes\n",
              nodes, yaml_text->size(), yaml_nodes, json_text->size());

  // Uses a fresh Config each round so every decode starts from empty. known_fields is passed on
  // every round.
  double ours = bench::BestSeconds(rounds, [&] {
    bench::Config c;
    if (drovo::Error err = drovo::yaml::Unmarshal(*yaml_text, c, {.known_fields = true}))
      bench::Fail(err.message());
  });
  // Only builds yaml-cpp's generic tree. The IsMap check makes the result used and confirms the
  // document parsed.
  double peer = bench::BestSeconds(rounds, [&] {
    YAML::Node n = YAML::Load(*yaml_text);
    if (!n.IsMap()) bench::Fail("yaml-cpp");
  });
  bench::Report("YAML decode (vs YAML::Load)", ours, peer);

  // Parsed once outside the timing, so the emitter round measures writing only, while rt marshals
  // straight from the typed config.
  YAML::Node tree = YAML::Load(*yaml_text);
  ours = bench::BestSeconds(rounds, [&] {
    if (!drovo::yaml::Marshal(config).ok()) bench::Fail("marshal");
  });
  peer = bench::BestSeconds(rounds, [&] {
    YAML::Emitter out;
    out.SetIndent(4);
    out << tree;
    if (!out.good()) bench::Fail("emitter");
  });
  bench::Report("YAML encode (vs YAML::Emitter)", ours, peer);

  ours = bench::BestSeconds(rounds, [&] {
    bench::Config c;
    if (drovo::Error err = drovo::json::Unmarshal(*json_text, c)) bench::Fail(err.message());
  });
  peer = bench::BestSeconds(rounds, [&] {
    auto j = nlohmann::json::parse(*json_text);
    if (!j.is_object()) bench::Fail("nlohmann");
  });
  bench::Report("JSON decode (vs nlohmann)", ours, peer);

  // Parsed once here, so the dump timing excludes parsing.
  auto jtree = nlohmann::json::parse(*json_text);
  ours = bench::BestSeconds(rounds, [&] {
    if (!drovo::json::Marshal(config).ok()) bench::Fail("marshal");
  });
  peer = bench::BestSeconds(rounds, [&] {
    // Checking for an empty result keeps the dump's result in use.
    if (jtree.dump().empty()) bench::Fail("dump");
  });
  bench::Report("JSON encode (vs nlohmann)", ours, peer);
  return 0;
}

// Settings built from the input use names from a tiny alphabet, so that shared profiles, missing
// names and bastion cycles of every length are common. Resolving any node must end, either with
// an error or with a chain that visits no bastion twice and whose endpoints carry the profiles'
// ports.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sshclient/node_config.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // One of five names, or the empty name.
  std::string Name() {
    uint8_t b = Byte() % 6;
    return b == 5 ? std::string() : std::string(1, static_cast<char>('a' + b));
  }
  std::string Host() {
    static const char* const kHosts[] = {"10.0.0.1", "::1", "fe80::1", "", "host", "[::1]"};
    return kHosts[Byte() % 6];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using drovo::sshclient::GetNodeSSHConfig;
  using drovo::sshclient::NodeSSHSettings;
  using drovo::sshclient::SSHProfile;
  Input in(data, size);
  NodeSSHSettings settings;
  for (int n = in.Byte() % 4; n > 0; --n) {
    settings.nodes.push_back({in.Name(), {in.Host(), in.Name()}});
  }
  for (int n = in.Byte() % 6; n > 0; --n) {
    SSHProfile profile;
    profile.port = in.Byte() * 257 + in.Byte();
    profile.user = in.Name();
    profile.bastion = in.Name();
    settings.profiles[in.Name()] = profile;
  }
  for (int n = in.Byte() % 6; n > 0; --n) settings.bastions[in.Name()] = {in.Host(), in.Name()};

  for (const auto& node : settings.nodes) {
    auto got = GetNodeSSHConfig(settings, node.name);
    if (!got.ok()) {
      if (got.error().message().empty()) abort();
      continue;
    }
    // Every bastion at most once: a longer chain means a cycle was followed.
    if (got->bastions.size() > settings.bastions.size()) abort();
    // The first node of that name is the one resolved.
    const auto& first = *std::find_if(settings.nodes.begin(), settings.nodes.end(),
                                      [&](const auto& n) { return n.name == node.name; });
    const SSHProfile& profile = settings.profiles.at(first.ssh.profile);
    if (!got->node.addr.ends_with(":" + std::to_string(profile.port))) abort();
    if (got->node.user != profile.user) abort();
  }
  return 0;
}

// The nodes' SSH clients as plugins see them. Go values borrow the bootstrap object's clients;
// a session is owned by its Go value until a copy consumes it.
#include <optional>

#include "config/config.h"
#include "copy.h"
#include "natives.h"
#include "sshclient/client.h"
#include "sshclient/node_config.h"

namespace drovo::pluginapi {
namespace {

using interp::NativeCall;

// Holds a session until it is closed or used by a copy. mu serializes sessionRun, sessionClose and
// copyFiles on it. An empty session makes later runs and copies fail with "ssh: session already
// used".
struct SessionRef {
  std::mutex mu;
  std::optional<sshclient::Session> session;
};

// Returns the Client stored in host argument i and panics into the plugin on anything else.
// Callers still return early on null.
std::shared_ptr<sshclient::Client> ClientArg(NativeCall& c, size_t i) {
  auto client = c.HostArg<sshclient::Client>(i);
  if (!client) c.Panic("sshclient: a Client not made by the tool");
  return client;
}

// Reads five string fields by name from a Go struct value. ConfigTo writes the same five back, so
// both must follow the Go struct's field names.
sshclient::Config ConfigFrom(const rt::Value& v) {
  return {.addr = std::string(v.FieldByName("Addr").String()),
          .user = std::string(v.FieldByName("User").String()),
          .private_key = std::string(v.FieldByName("PrivateKey").String()),
          .key_passphrase = std::string(v.FieldByName("KeyPassphrase").String()),
          .password = std::string(v.FieldByName("Password").String())};
}

void ConfigTo(const sshclient::Config& c, const rt::Value& v) {
  v.FieldByName("Addr").SetString(c.addr);
  v.FieldByName("User").SetString(c.user);
  v.FieldByName("PrivateKey").SetString(c.private_key);
  v.FieldByName("KeyPassphrase").SetString(c.key_passphrase);
  v.FieldByName("Password").SetString(c.password);
}

// Arguments are 0 the name, 1 a pointer to the node config, 2 bastion configs held by value, 3 the
// timeout, 4 the host key callback or nil, and 5 the forwarders. Results are 0 the client and 1
// the error.
void NewClient(NativeCall& c) {
  std::string name = c.StringArg(0);
  sshclient::Config cfg = ConfigFrom(c.RtArg(1).Elem());
  std::vector<sshclient::Option> options;
  rt::Value bastions = c.RtArg(2);
  for (size_t i = 0; i < bastions.Len(); ++i) {
    options.push_back(sshclient::WithBastion(ConfigFrom(bastions.Index(i))));
  }
  // The timeout arrives in nanoseconds and is truncated to milliseconds, so 1500000 gives 1 ms.
  // Zero or negative adds no option.
  if (int64_t timeout = c.IntArg(3); timeout > 0) {
    options.push_back(sshclient::WithTimeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(timeout))));
  }
  if (!c.RtArg(4).IsNil()) {
    // The instance is held by shared pointer, so it lives as long as the client keeps the
    // callback. A true second glue result turns the first into the error.
    std::shared_ptr<interp::Instance> inst = c.instance();
    interp::GoValue cb = c.HandleArg(4);
    options.push_back(sshclient::WithHostKeyCallback(
        [inst, cb](const std::string& addr, const std::string& key) -> Error {
          auto r = CallGlue(*inst, kSshclientPath, "callHostKey",
                            {cb, inst->String(addr), inst->String(key)});
          if (!r.ok()) return r.error();
          if (BoolOf((*r)[1], true)) return Error::New(TextOf((*r)[0]));
          return Error();
        }));
  }
  std::vector<std::string> fwd = c.StringsArg(5);
  // Forwarders come in triples and one or two trailing strings are dropped. With 7 strings, i runs
  // 0 and 3, then 6 + 2 < 7 fails.
  for (size_t i = 0; i + 2 < fwd.size(); i += 3) {
    options.push_back(sshclient::WithLocalForwarder(fwd[i], fwd[i + 1], fwd[i + 2]));
  }
  Result<sshclient::Client> client = Error();
  // Every blocking call here runs inside Unlocked, and its result reaches c only after it returns.
  c.Unlocked([&] { client = sshclient::Client::New(name, &cfg, options); });
  if (!client.ok()) return c.SetError(1, client.error());
  c.SetHost(0, std::make_shared<sshclient::Client>(std::move(*client)));
}

void NodeSSHConfig(NativeCall& c) {
  config::DrovoConfig cfg;
  // The plugin's config is copied by field names. The node named by argument 1 fills *arg 2, and
  // its bastions fill the slice *arg 3, resized to their count.
  if (Error err = CopyByName(rt::ValueOf(cfg), c.RtArg(0).Elem())) return c.SetError(0, err);
  Result<sshclient::NodeSSHConfig> node = sshclient::GetNodeSSHConfig(cfg, c.StringArg(1));
  if (!node.ok()) return c.SetError(0, node.error());
  ConfigTo(node->node, c.RtArg(2).Elem());
  rt::Value list = c.RtArg(3).Elem();
  list.Resize(node->bastions.size());
  for (size_t i = 0; i < node->bastions.size(); ++i) ConfigTo(node->bastions[i], list.Index(i));
}

}  // namespace

Natives SshclientNatives() {
  Natives n;
  n["newClient"] = NewClient;
  n["nodeSSHConfig"] = NodeSSHConfig;
  n["IsAgentRunning"] = [](NativeCall& c) { c.SetBool(0, sshclient::IsAgentRunning()); };
  n["newSession"] = [](NativeCall& c) {
    auto client = ClientArg(c, 0);
    if (!client) return;
    Result<sshclient::Session> s = Error();
    c.Unlocked([&] { s = client->NewSession(); });
    if (!s.ok()) return c.SetError(1, s.error());
    auto ref = std::make_shared<SessionRef>();
    ref->session.emplace(std::move(*s));
    c.SetHost(0, ref);
  };
  n["clientConfig"] = [](NativeCall& c) {
    auto client = ClientArg(c, 0);
    if (!client) return;
    ConfigTo(client->GetConfig(), c.RtArg(1).Elem());
  };
  n["clientClose"] = [](NativeCall& c) {
    auto client = ClientArg(c, 0);
    if (!client) return;
    Error err;
    c.Unlocked([&] { err = client->Close(); });
    c.SetError(0, err);
  };
  n["sessionRun"] = [](NativeCall& c) {
    auto ref = c.HostArg<SessionRef>(0);
    std::string cmd = c.StringArg(1);
    // With combined, "ls x" is sent as "{ ls x\n} 2>&1". The newline closes the command even
    // without a trailing semicolon.
    const bool combined = c.BoolArg(2);
    Result<std::string> out = Error();
    c.Unlocked([&] {
      std::lock_guard lock(ref->mu);
      if (!ref->session) {
        out = Error::New("ssh: session already used");
        return;
      }
      // The remote shell groups the command so that its standard error joins the output.
      out = ref->session->Output(combined ? "{ " + cmd + "\n} 2>&1" : cmd);
    });
    if (!out.ok()) return c.SetError(1, out.error());
    c.SetString(0, *out);
  };
  n["sessionClose"] = [](NativeCall& c) {
    auto ref = c.HostArg<SessionRef>(0);
    Error err;
    c.Unlocked([&] {
      std::lock_guard lock(ref->mu);
      if (ref->session) err = ref->session->Close();
      // The session is dropped even when Close fails, so a second sessionClose returns no error.
      ref->session.reset();
    });
    c.SetError(0, err);
  };
  n["copyFiles"] = [](NativeCall& c) {
    auto client = ClientArg(c, 0);
    auto ref = c.HostArg<SessionRef>(1);
    if (!client || !ref) return;
    std::string from = c.StringArg(2), to = c.StringArg(3);
    const bool recursive = c.BoolArg(4), to_node = c.BoolArg(5);
    Error err;
    c.Unlocked([&] {
      std::lock_guard lock(ref->mu);
      if (!ref->session) {
        err = Error::New("ssh: session already used");
        return;
      }
      // The session is moved out under the lock before copying, so a concurrent run or close finds
      // it gone.
      sshclient::Session s = std::move(*ref->session);
      ref->session.reset();
      err = to_node ? client->CopyTo(std::move(s), from, to, recursive)
                    : client->CopyFrom(std::move(s), from, to, recursive);
    });
    c.SetError(0, err);
  };
  return n;
}

}  // namespace drovo::pluginapi

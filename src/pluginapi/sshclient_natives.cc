// The nodes' SSH clients as plugins see them. Go values borrow the bootstrap object's clients;
// a session is owned by its Go value until a copy consumes it.
#include <optional>

#include "natives.h"
#include "sshclient/client.h"

namespace drovo::pluginapi {
namespace {

using interp::NativeCall;

struct SessionRef {
  std::mutex mu;
  std::optional<sshclient::Session> session;
};

std::shared_ptr<sshclient::Client> ClientArg(NativeCall& c, size_t i) {
  auto client = c.HostArg<sshclient::Client>(i);
  if (!client) c.Panic("sshclient: a Client not made by the tool");
  return client;
}

}  // namespace

Natives SshclientNatives() {
  Natives n;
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
    sshclient::Config cfg = client->GetConfig();
    rt::Value v = c.RtArg(1).Elem();
    v.FieldByName("Addr").SetString(cfg.addr);
    v.FieldByName("User").SetString(cfg.user);
    v.FieldByName("PrivateKey").SetString(cfg.private_key);
    v.FieldByName("KeyPassphrase").SetString(cfg.key_passphrase);
    v.FieldByName("Password").SetString(cfg.password);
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

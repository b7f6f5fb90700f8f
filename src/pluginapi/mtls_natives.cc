// Certificates for plugins: the tool's issuer behind the Go package.
#include "mtls/mtls.h"
#include "natives.h"

namespace drovo::pluginapi {
namespace {

using interp::NativeCall;
using Clock = std::chrono::system_clock;

// Converts Unix seconds to a system_clock time point; 0 maps to a default-constructed time point.
Clock::time_point FromUnix(int64_t seconds) {
  return seconds == 0 ? Clock::time_point{} : Clock::time_point{std::chrono::seconds(seconds)};
}

}  // namespace

Natives MtlsNatives() {
  Natives n;
  n["keyPair"] = [](NativeCall& c) {
    Result<mtls::Certificate> cert = mtls::X509KeyPair(c.StringArg(0), c.StringArg(1));
    if (!cert.ok()) return c.SetError(1, cert.error());
    // Only the certificate chain goes back to Go; result 1 is the error.
    c.SetStrings(0, cert->chain);
  };
  n["generateCA"] = [](NativeCall& c) {
    std::string cn = c.StringArg(0);
    Clock::time_point validity = FromUnix(c.IntArg(1));
    auto alg = static_cast<mtls::KeyAlg>(c.IntArg(2));
    Result<mtls::PEMPair> pair = Error();
    // Generation runs with the interpreter released.
    c.Unlocked([&] { pair = mtls::GenerateCA(cn, validity, alg); });
    if (!pair.ok()) return c.SetError(2, pair.error());
    c.SetString(0, pair->cert);
    c.SetString(1, pair->key);
  };
  n["generateKeyPair"] = [](NativeCall& c) {
    mtls::CertRequestConfig req;
    req.CN = c.StringArg(0);
    req.Validity = FromUnix(c.IntArg(1));
    req.IP = c.StringsArg(2);
    req.DNS = c.StringsArg(3);
    // Argument 4 says whether a signing CA is given; arguments 5 and 6 then hold its chain and
    // key.
    if (c.BoolArg(4)) req.CA = mtls::Certificate{c.StringsArg(5), c.StringArg(6)};
    req.IntermediateCA = c.BoolArg(7);
    req.KeyAlg = static_cast<mtls::KeyAlg>(c.IntArg(8));
    req.ClientAuth = c.BoolArg(9);
    Result<mtls::PEMPair> pair = Error();
    c.Unlocked([&] { pair = mtls::GenerateKeyPair(req); });
    // Results 2 and 3 are set from req whether or not generation succeeded, before the error check
    // below.
    c.SetInt(2, static_cast<int64_t>(req.KeyAlg));
    c.SetStrings(3, req.DNS);
    if (!pair.ok()) return c.SetError(4, pair.error());
    c.SetString(0, pair->cert);
    c.SetString(1, pair->key);
  };
  return n;
}

}  // namespace drovo::pluginapi

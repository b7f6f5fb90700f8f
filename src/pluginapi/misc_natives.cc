// The small packages: random texts and the configuration decoder.
#include <sys/random.h>

#include <cerrno>

#include "config/config.h"
#include "copy.h"
#include "natives.h"
#include "tagverify/tagverify.h"

namespace drovo::pluginapi {
namespace {

// The alphabet has 62 characters; with 256 byte values, 256 % 62 is 8, so kLimit below is 248.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// n characters drawn uniformly from the alphabet: bytes at or above the largest multiple of its
// size are drawn again, so no character is more likely than another.
Result<std::string> RandomString(int64_t n) {
  std::string out;
  // Zero or negative n gives an empty string without reading randomness.
  if (n <= 0) return out;
  // The largest multiple of the alphabet size that is not above 256: bytes 0 to 247 map onto each
  // character exactly four times, and bytes 248 to 255 are dropped.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  unsigned char buf[256];
  while (static_cast<int64_t>(out.size()) < n) {
    // getrandom may return fewer bytes than asked for, so only got bytes are used; EINTR just
    // retries.
    ssize_t got = getrandom(buf, sizeof buf, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Errorf("getrandom: %w", Error::FromErrno(errno));
    }
    // Stops in the middle of the buffer once n characters are taken.
    for (ssize_t i = 0; i < got && static_cast<int64_t>(out.size()) < n; ++i) {
      if (buf[i] < kLimit) out.push_back(kAlphabet[buf[i] % kAlphabet.size()]);
    }
  }
  return out;
}

// A validation over a record of the plugin: the Go value is kept alive as long as the run.
struct Verify {
  // Holding the handle keeps the Go record alive while run refers into it.
  interp::GoValue record;
  std::vector<interp::GoValue> vars;
  std::unique_ptr<tagverify::TagVerify> run;
};

void NewVerify(interp::NativeCall& c) {
  auto v = std::make_shared<Verify>();
  v->record = c.HandleArg(0);
  std::vector<tagverify::Option> options;
  Result<rt::Any> record = v->record.ToAny();
  if (!record.ok()) return c.SetError(1, record.error());
  // A nil record yields an invalid Value, and an interface is unwrapped to its dynamic value.
  rt::Value target = record->IsNil() ? rt::Value() : record->value();
  if (target.kind() == rt::Kind::kInterface) target = target.Elem();
  Error failed;
  // Argument 1 maps names to values the rules may use; the first Go function found stops the walk
  // and fails the call.
  c.RtArg(1).MapRange([&](const rt::Value& k, const rt::Value& value) {
    rt::Value held = value.kind() == rt::Kind::kInterface ? value.Elem() : value;
    if (rt::IsOpaque(held.kind())) {
      failed = Errorf("tagverify: %s: Go functions cannot be called from rules", k.String());
      return false;
    }
    options.push_back(tagverify::WithFuncOrVar(std::string(k.String()), rt::Any::CopyOf(held)));
    return true;
  });
  if (failed) return c.SetError(1, failed);
  std::vector<std::string> names = c.StringsArg(2);
  // Empty arguments 2 to 5 add no option, so tagverify's defaults apply.
  if (!names.empty()) options.push_back(tagverify::WithNameTags(names));
  if (std::string t = c.StringArg(3); !t.empty()) options.push_back(tagverify::WithAssertTag(t));
  if (std::string t = c.StringArg(4); !t.empty()) {
    options.push_back(tagverify::WithAssertErrorTag(t));
  }
  if (std::string t = c.StringArg(5); !t.empty()) {
    options.push_back(tagverify::WithAssertErrorfTag(t));
  }
  // Argument 6 decides whether caching is configured at all; argument 7 is the flag given to
  // WithCache.
  if (c.BoolArg(6)) options.push_back(tagverify::WithCache(c.BoolArg(7)));
  auto run = tagverify::New(target, std::move(options));
  if (!run.ok()) return c.SetError(1, run.error());
  v->run = std::move(*run);
  c.SetHost(0, v);
}

}  // namespace

Natives TagverifyNatives() {
  return {{"newVerify", NewVerify},
          {"assert", [](interp::NativeCall& c) {
             auto v = c.HostArg<Verify>(0);
             // A missing or foreign handle panics rather than returning an error.
             if (!v) return c.Panic("tagverify: Assert on a TagVerify not made by New");
             c.SetError(0, v->run->Assert());
           }}};
}

Natives RandomNatives() {
  return {{"String", [](interp::NativeCall& c) {
             Result<std::string> s = RandomString(c.IntArg(0));
             if (!s.ok()) return c.SetError(1, s.error());
             c.SetString(0, *s);
           }}};
}

Natives ConfigNatives() {
  return {{"parse", [](interp::NativeCall& c) {
             std::string text = c.StringArg(0);
             const bool strict = c.BoolArg(1);
             // Argument 1 selects strict parsing; the decoded record is copied by name into the
             // record argument 2 points to.
             Result<config::DrovoConfig> parsed = config::Parse(text, strict, nullptr);
             if (!parsed.ok()) return c.SetError(0, parsed.error());
             c.SetError(0, CopyByName(c.RtArg(2).Elem(), rt::ValueOf(*parsed)));
           }}};
}

}  // namespace drovo::pluginapi

/*
 * Puts a node's private key into the running SSH agent, speaking the agent protocol over its Unix
 * socket. OpenAgent connects to the socket named by AuthSockEnv, with optional send and receive
 * time-outs. AgentFingerprints lists the SHA-256 fingerprints of the keys the agent holds.
 * RegisterKey reads the key file, decrypts it if needed and sends it with AddToAgent unless its
 * fingerprint is already listed. Each exchange is a 4-byte big-endian length, then a type byte and
 * body, moved with WriteAll and ReadAll; Registry records, for the whole process, which key paths
 * were already handled.
 */
#include "detail/agent.h"

#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/fs.h"
#include "base/gofmt.h"
#include "detail/key_wire.h"

namespace drovo::sshclient::detail {

namespace {

// Message type numbers of the agent protocol: the requests sent and the replies expected.
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr unsigned char kAddIdentity = 17;
constexpr unsigned char kSuccess = 6;

// Paths of the keys this process has added to the agent.
struct KeyRegistry {
  // Taken shared to look a path up and exclusively to add one.
  std::shared_mutex mu;
  std::set<std::string> paths;
};
KeyRegistry& Registry() {
  static KeyRegistry registry;
  return registry;
}

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

// The time-outs OpenAgent sets make a stalled send or read fail with EAGAIN or EWOULDBLOCK, which
// both loops report as this error.
Error NoAnswer() { return Error::New("the agent did not answer in time"); }

Error WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a send to an agent that closed its end into an error return instead of
    // SIGPIPE; a partial send advances p and repeats.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return NoAnswer();
    if (n < 0) return Error::FromErrno(errno);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Error ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return NoAnswer();
    if (n < 0) return Error::FromErrno(errno);
    // A reply cut short by the agent closing its socket ends as EOF rather than as a short read.
    if (n == 0) return Error::New("EOF");
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

uint32_t Be32(const unsigned char* p) {
  // Big-endian: bytes 00 00 01 00 give 256.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Standard Base64 with '=' padding, used to hand a key blob from the agent to libssh's base64
// importer. Each 3 bytes give 4 characters; a tail of 1 or 2 bytes gives 2 or 3 characters plus
// padding, so "ab" becomes "YWI=".
std::string Base64(const std::string& data) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (uint32_t{static_cast<unsigned char>(data[i])} << 16) |
                 (uint32_t{static_cast<unsigned char>(data[i + 1])} << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{static_cast<unsigned char>(data[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<unsigned char>(data[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The agent's keys and the local key both go through this function, so their fingerprints compare
// as plain strings. The hash and the text are freed with the libssh calls matching their
// allocation.
Result<std::string> Fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0) {
    return Error::New("ssh: cannot compute key fingerprint");
  }
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return Error::New("ssh: cannot compute key fingerprint");
  std::string result = text;
  ssh_string_free_char(text);
  return result;
}

// Passphrase callback for the first import attempt. It records that libssh asked for a passphrase,
// then returns -1 so the import fails instead of prompting. RegisterKey uses the flag to tell an
// encrypted key from one it cannot parse.
int RecordPassphraseAsked(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

// Prints `prompt` and reads one line from the terminal on standard input without echo, then
// prints the newline the terminal did not. Echo goes off before the prompt appears, so nothing
// typed after the prompt is ever shown; type-ahead from before it is discarded.
Result<std::string> ReadPassphraseNoEcho(const std::string& prompt) {
  termios old{};
  if (::tcgetattr(STDIN_FILENO, &old) != 0) {
    return Errorf("while reading passphrase: %s", Error::FromErrno(errno));
  }
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ICANON keeps whole-line input and ISIG keeps Ctrl-C working; only echo is off.
  quiet.c_lflag |= ICANON | ISIG;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::cout << prompt << std::flush;
  std::string line;
  char c;
  Error err;
  while (true) {
    // One byte at a time, so nothing past the newline is taken from standard input. EOF ends the
    // line with what was typed so far, and the newline itself is not kept.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = Error::FromErrno(errno);
      break;
    }
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::cout << "\n" << std::flush;
  // The terminal settings were restored before this point, so a read error never leaves echo off.
  if (err) return Errorf("while reading passphrase: %s", err);
  return line;
}

// Adds the key to the agent with its path as comment, speaking the agent protocol: the decrypted
// key goes from memory to the agent and nowhere else.
Error AddToAgent(int agent_fd, const SecretBytes& fields, const std::string& path) {
  // The request carries the decrypted key, so it is built in SecretBytes like fields.
  SecretBytes request;
  // The length counts the type byte, the fields and the path as a length-prefixed string: 100
  // bytes of fields and the path "/k" give 1 + 100 + 4 + 2 = 107.
  request.AppendU32(static_cast<uint32_t>(1 + fields.data().size() + 4 + path.size()));
  request.Append(std::string_view(reinterpret_cast<const char*>(&kAddIdentity), 1));
  request.Append(fields.data());
  request.AppendString(path);
  if (Error err = WriteAll(agent_fd, request.data().data(), request.data().size())) {
    return Errorf("while adding key %s to the agent: %s", path, err);
  }
  unsigned char header[4];
  if (Error err = ReadAll(agent_fd, header, 4)) {
    return Errorf("while adding key %s to the agent: %s", path, err);
  }
  uint32_t len = Be32(header);
  // A reply needs at least its type byte, and the upper bound keeps a corrupt length from
  // allocating a huge body.
  if (len < 1 || len > 4096) return Errorf("while adding key %s to the agent: bad reply", path);
  std::string body(len, '\0');
  if (Error err = ReadAll(agent_fd, body.data(), len)) {
    return Errorf("while adding key %s to the agent: %s", path, err);
  }
  // Any reply type other than kSuccess counts as a refusal; the rest of the body is ignored.
  if (static_cast<unsigned char>(body[0]) != kSuccess) {
    return Errorf("while adding key %s to the agent: the agent refused it", path);
  }
  return {};
}

}  // namespace

Result<UniqueFd> OpenAgent(std::chrono::milliseconds timeout) {
  const char* env = std::getenv(AuthSockEnv);
  std::string path = env ? env : "";
  // SOCK_CLOEXEC keeps the agent socket out of programs this process starts.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return Errorf("failed to open agent socket %s: %s", path, Error::FromErrno(errno));
  }
  // A time-out of 0 or less sets none, as IsAgentRunning asks. 1500 ms becomes 1 s and 500000 µs.
  if (timeout.count() > 0) {
    // An agent that accepts but never answers must not hold the caller forever.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating zero, which the zero-initialised addr supplies
  // after the memcpy. An unset or empty variable fails here, with a message shaped like Go's net
  // error.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return Errorf("failed to open agent socket %s: %s", path,
                  Errorf("dial unix %s: connect: invalid argument", path));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Errorf("failed to open agent socket %s: %s", path,
                  Errorf("dial unix %s: connect: %s", path, Error::FromErrno(errno)));
  }
  return fd;
}

Result<std::vector<std::string>> AgentFingerprints(int agent_fd) {
  // Length 1 followed by the lone type byte: the list request has no body.
  const unsigned char request[5] = {0, 0, 0, 1, kRequestIdentities};
  if (Error err = WriteAll(agent_fd, request, sizeof request)) {
    return Errorf("agent: failed to list keys: %s", err);
  }
  unsigned char header[4];
  if (Error err = ReadAll(agent_fd, header, 4)) {
    return Errorf("agent: failed to list keys: %s", err);
  }
  uint32_t len = Be32(header);
  // At least the type byte and the 4-byte key count, at most 16 MiB.
  if (len < 5 || len > (1u << 24)) return Error::New("agent: failed to list keys: bad reply");
  std::string body(len, '\0');
  if (Error err = ReadAll(agent_fd, body.data(), len)) {
    return Errorf("agent: failed to list keys: %s", err);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  if (p[0] != kIdentitiesAnswer) return Error::New("agent: failed to list keys: bad reply");
  uint32_t count = Be32(p + 1);
  size_t pos = 5;
  // Reads one length-prefixed string at pos, refusing a prefix or contents that would run past
  // len. The second check is a subtraction so that a huge n cannot wrap around.
  auto next_string = [&](std::string& out) -> bool {
    if (pos + 4 > len) return false;
    uint32_t n = Be32(p + pos);
    pos += 4;
    if (n > len - pos) return false;
    out.assign(body, pos, n);
    pos += n;
    return true;
  };
  std::vector<std::string> result;
  for (uint32_t i = 0; i < count; ++i) {
    std::string blob, comment;
    // A truncated entry fails the whole list, while a key that cannot be read is skipped below.
    if (!next_string(blob) || !next_string(comment)) {
      return Error::New("agent: failed to list keys: bad reply");
    }
    // The blob starts with the key type name.
    if (blob.size() < 4) continue;
    // type_len must fit in the blob after its own 4 bytes; a blob failing either check is skipped.
    uint32_t type_len = Be32(reinterpret_cast<const unsigned char*>(blob.data()));
    if (type_len > blob.size() - 4) continue;
    std::string type_name = blob.substr(4, type_len);
    ssh_key raw = nullptr;
    int rc = ssh_pki_import_pubkey_base64(Base64(blob).c_str(),
                                          ssh_key_type_from_name(type_name.c_str()), &raw);
    if (rc != SSH_OK) continue;  // a key type we cannot read cannot match ours either
    KeyPtr key(raw);
    auto fp = Fingerprint(key.get());
    // The result keeps the agent's order; comments are read past and dropped.
    if (fp.ok()) result.push_back(*fp);
  }
  return result;
}

Error RegisterKey(int agent_fd, const Config& endpoint) {
  // The agent is listed first, so an agent that is gone or silent fails registration even for a
  // path handled before.
  auto agent_keys = AgentFingerprints(agent_fd);
  if (!agent_keys.ok()) return agent_keys.error();
  const std::string& path = endpoint.private_key;
  {
    std::shared_lock lock(Registry().mu);
    // A path this process already handled is not read or checked again.
    if (Registry().paths.count(path) != 0) return {};
  }
  auto text = fs::ReadFile(path);
  if (!text.ok()) return Errorf("while reading private key %s: %s", path, text.error());
  // The file may hold the key in the clear.
  struct Wipe {
    std::string& bytes;
    // Runs on every return below, wiping the file text, clear or encrypted, once registration is
    // over.
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{*text};
  auto in_agent = [&](const std::string& fp) {
    for (const auto& k : *agent_keys) {
      if (k == fp) return true;
    }
    return false;
  };
  // A matching .pub file spares decrypting the key.
  {
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_file((path + ".pub").c_str(), &raw) == SSH_OK) {
      KeyPtr pub(raw);
      auto fp = Fingerprint(pub.get());
      // This return leaves the path out of Registry, so a later call for it lists the agent and
      // reads the .pub again.
      if (fp.ok() && in_agent(*fp)) return {};
    }
  }
  bool needs_passphrase = false;
  ssh_key raw = nullptr;
  // First attempt with no passphrase; RecordPassphraseAsked sets needs_passphrase when the key is
  // encrypted.
  int rc = ssh_pki_import_privkey_base64(text->c_str(), nullptr, RecordPassphraseAsked,
                                         &needs_passphrase, &raw);
  if (rc != SSH_OK && needs_passphrase) {
    std::string passphrase = endpoint.key_passphrase;
    // A passphrase from the configuration wins. Only without one is the terminal asked, and only
    // if standard input is a terminal.
    if (passphrase.empty()) {
      if (!::isatty(STDIN_FILENO)) {
        return Error::New(
            "not a terminal, key passphrase must be provided via environment "
            "variable");
      }
      auto read =
          ReadPassphraseNoEcho(Sprintf("Enter passphrase for %s (%s): ", endpoint.addr, path));
      if (!read.ok()) return read.error();
      passphrase = *read;
    }
    rc = ssh_pki_import_privkey_base64(text->c_str(), passphrase.c_str(), nullptr, nullptr, &raw);
    // This copy of the passphrase is zeroed as soon as libssh has used it.
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    if (rc != SSH_OK) {
      return Errorf("ssh: cannot decode encrypted private key %s: wrong passphrase?", path);
    }
  } else if (rc != SSH_OK) {
    return Errorf("ssh: cannot parse private key %s", path);
  }
  KeyPtr key(raw);
  auto fp = Fingerprint(key.get());
  if (!fp.ok()) return fp.error();
  // The path is recorded below whether the key was just added or was already in the agent.
  if (!in_agent(*fp)) {
    // An unencrypted OpenSSH key file holds the agent's form already; others are re-encoded
    // from what libssh decoded.
    auto fields = OpenSshPrivateFields(*text);
    // PrivateFields re-encodes from the libssh key, the route for encrypted or non-OpenSSH key
    // files.
    if (!fields.ok()) fields = PrivateFields(key.get());
    if (!fields.ok()) {
      return Errorf("while adding key %s to the agent: %s", path, fields.error());
    }
    if (Error err = AddToAgent(agent_fd, *fields, path)) return err;
  }
  std::unique_lock lock(Registry().mu);
  Registry().paths.insert(path);
  return {};
}

}  // namespace drovo::sshclient::detail

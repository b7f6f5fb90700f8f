// Blob upload sessions: POST starts one (or mounts, or takes the whole blob at once), PATCH
// appends, PUT appends the last part and publishes the verified blob, DELETE cancels.
//
// The data grows in _uploads/<id>/data while a running sha256 is kept in memory. A request that
// fails half-way (the client went away, a write failed) truncates the data back and restores the
// hash, so the session stays usable. Nothing becomes a blob before its digest is checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>

#include "base/fs.h"
#include "base/gofmt.h"
#include "engine_impl.h"

namespace drovo::ociregistry {
namespace {

// Every read and write of upload data moves through buffers of 256 KiB.
constexpr size_t kChunk = 256 * 1024;

bool ValidUploadId(std::string_view id) {
  // Accepts exactly the 36-character lowercase form NewUploadId produces, with dashes at positions
  // 8, 13, 18 and 23; since the id becomes a directory name under _uploads, no other characters
  // reach the path.
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Rfc3339Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  // UTC time to the second, as in "YYYY-MM-DDTHH:MM:SSZ".
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A digester fed with a whole file.
Result<Digester> HashInto(const std::string& path, std::string_view algorithm = "sha256") {
  Result<Digester> digester = Digester::New(algorithm);
  if (!digester.ok()) return digester.error();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::PathError("open", path, errno);
  std::vector<char> buffer(kChunk);
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried rather than failing the hash.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::PathError("read", path, errno);
    if (n == 0) break;
    digester->Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return digester;
}

Result<Digest> HashFile(const std::string& path, std::string_view algorithm) {
  Result<Digester> digester = HashInto(path, algorithm);
  if (!digester.ok()) return digester.error();
  return digester->Sum();
}

// "<first>-<last>", optionally written "bytes <first>-<last>" or "bytes=<first>-<last>".
bool ParseContentRange(std::string_view text, uint64_t& first, uint64_t& last) {
  // For "bytes 0-99/200" the prefix and "/200" are dropped, leaving first 0 and last 99; "5-", a
  // non-number or last below first all fail.
  if (text.substr(0, 6) == "bytes " || text.substr(0, 6) == "bytes=") text.remove_prefix(6);
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) text = text.substr(0, slash);
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  auto parse = [](std::string_view s, uint64_t& out) {
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
  };
  return parse(text.substr(0, dash), first) && parse(text.substr(dash + 1), last) && last >= first;
}

}  // namespace

std::shared_ptr<UploadSession> Engine::Impl::NewSession(const std::string& name, Error& err) {
  std::string id = NewUploadId();
  auto session = std::make_shared<UploadSession>();
  session->name = name;
  session->dir = storage.UploadPath(name, id);
  // A new session starts with the running hash of empty data, matching the empty data file written
  // next.
  session->sha256.emplace(std::move(*Digester::New("sha256")));
  if ((err = fs::MkdirAll(session->dir))) return nullptr;
  if ((err = fs::WriteFile(session->dir + "/data", ""))) return nullptr;
  if ((err = fs::WriteFile(session->dir + "/startedat", Rfc3339Now()))) return nullptr;
  std::lock_guard lock(sessions_mu);
  // The session joins the shared map only after its files exist, so a concurrent lookup never
  // finds it without them.
  sessions.emplace(id, session);
  return session;
}

std::shared_ptr<UploadSession> Engine::Impl::FindSession(const std::string& name,
                                                         const std::string& id) {
  if (!ValidUploadId(id)) return nullptr;
  std::lock_guard lock(sessions_mu);
  auto it = sessions.find(id);
  // An id known under another repository name is treated as unknown.
  if (it != sessions.end()) return it->second->name == name ? it->second : nullptr;
  // A session started before this process (or by another server on the same directory).
  std::string dir = storage.UploadPath(name, id);
  struct stat st;
  if (::stat((dir + "/data").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  auto session = std::make_shared<UploadSession>();
  session->name = name;
  session->dir = dir;
  // With sha256 left empty, AppendBody rebuilds the hash from the file and Finish hashes the file
  // directly.
  session->size = static_cast<uint64_t>(st.st_size);  // the hash is computed when needed
  sessions.emplace(id, session);
  return session;
}

void Engine::Impl::DropSession(const std::string& id) {
  std::lock_guard lock(sessions_mu);
  sessions.erase(id);
}

void Engine::Impl::UploadStatus(const std::string& name, const std::string& id,
                                const UploadSession& session, int status, Response& response) {
  response.status = status;
  response.SetHeader("Location", "/v2/" + name + "/blobs/uploads/" + id);
  // The range is inclusive: 100 stored bytes report "0-99", and an empty upload reports "0-0".
  response.SetHeader("Range", Sprintf("0-%d", session.size == 0 ? 0 : session.size - 1));
  response.SetHeader("Docker-Upload-Uuid", id);
}

bool Engine::Impl::AppendBody(UploadSession& session, Request& request, Response& response) {
  std::string_view range = request.Header("Content-Range");
  if (!range.empty()) {
    uint64_t first = 0, last = 0;
    // A chunk must start right at the stored size and, when a length is given, be as long as the
    // range: with 100 bytes stored, "100-149" needs Content-Length 50.
    bool ok = ParseContentRange(range, first, last) && first == session.size &&
              (!request.content_length || *request.content_length == last - first + 1);
    if (!ok) {
      WriteError(response, ErrorCode::kRangeInvalid, range);
      response.SetHeader("Range", Sprintf("0-%d", session.size == 0 ? 0 : session.size - 1));
      return false;
    }
  }
  if (!session.sha256) {
    // Rebuild the running hash from the data on disk.
    Result<Digester> digester = HashInto(session.dir + "/data");
    if (!digester.ok()) {
      WriteError(response, ErrorCode::kUnknown, digester.error().message());
      return false;
    }
    session.sha256.emplace(std::move(*digester));
  }
  std::string path = session.dir + "/data";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) {
    WriteError(response, ErrorCode::kBlobUploadUnknown, "upload data missing");
    return false;
  }
  // The clone, start size and truncation below let a failed request return the session to where it
  // began.
  Digester saved = session.sha256->Clone();
  uint64_t start = session.size;
  uint64_t offset = start;
  std::vector<char> buffer(kChunk);
  auto roll_back = [&](ErrorCode code, const std::string& detail) {
    // Should the truncation fail, the data is longer than `size`; the next append overwrites it
    // from `size` on and the hash covers exactly the first `size` bytes.
    if (::ftruncate(fd.get(), static_cast<off_t>(start)) != 0) {
    }
    session.sha256.emplace(std::move(saved));
    session.size = start;
    WriteError(response, code, detail);
    return false;
  };
  while (true) {
    Result<size_t> n = request.body->Read(buffer.data(), buffer.size());
    if (!n.ok()) return roll_back(ErrorCode::kBlobUploadInvalid, n.error().message());
    if (*n == 0) break;
    size_t written = 0;
    while (written < *n) {
      // pwrite writes at explicit offsets, so the descriptor's file position does not matter.
      ssize_t w = ::pwrite(fd.get(), buffer.data() + written, *n - written,
                           static_cast<off_t>(offset + written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return roll_back(ErrorCode::kUnknown, Error::FromErrno(errno).message());
      written += static_cast<size_t>(w);
    }
    // The hash is fed only after the whole chunk is on disk, so it and `size` advance together.
    session.sha256->Update(std::string_view(buffer.data(), *n));
    offset += *n;
  }
  session.size = offset;
  return true;
}

void Engine::Impl::Finish(UploadSession& session, const std::string& id,
                          const std::string& digest_text, Response& response) {
  Result<Digest> wanted = ParseDigest(digest_text);
  if (!wanted.ok()) {
    return WriteError(response, ErrorCode::kDigestInvalid, wanted.error().message());
  }
  std::string data = session.dir + "/data";
  // The file holds exactly the bytes the session accounted for (a failed rollback may have
  // left more).
  if (::truncate(data.c_str(), static_cast<off_t>(session.size)) != 0) {
    return WriteError(response, ErrorCode::kUnknown,
                      Error::PathError("truncate", data, errno).message());
  }
  // The running hash is reused only for sha256; any other algorithm, or a session found on disk,
  // hashes the file again.
  Result<Digest> actual = wanted->algorithm == "sha256" && session.sha256
                              ? Result<Digest>(session.sha256->Sum())
                              : HashFile(data, wanted->algorithm);
  // Any outcome past digest parsing ends the session: it is marked finished, its directory removed
  // and its id dropped, so a mismatch cannot be retried on the same id.
  auto cancel = [&] {
    session.finished = true;
    fs::RemoveAll(session.dir);
    DropSession(id);
  };
  if (!actual.ok()) {
    cancel();
    return WriteError(response, ErrorCode::kUnknown, actual.error().message());
  }
  if (*actual != *wanted) {
    cancel();
    return WriteError(response, ErrorCode::kDigestInvalid,
                      Sprintf("uploaded content has digest %s", actual->String()));
  }
  // The data file is renamed out of the session directory before cancel removes that directory, so
  // this order must hold.
  Error err = storage.PublishBlob(data, *wanted);
  if (!err) err = storage.LinkLayer(session.name, *wanted);
  cancel();
  if (err) return WriteError(response, ErrorCode::kUnknown, err.message());
  response.status = 201;
  response.SetHeader("Location", "/v2/" + session.name + "/blobs/" + wanted->String());
  response.SetHeader("Docker-Content-Digest", wanted->String());
}

void Engine::Impl::StartUpload(const Route& route, Request& request, Response& response) {
  auto mount = route.query.find("mount");
  auto from = route.query.find("from");
  if (mount != route.query.end()) {
    Result<Digest> d = ParseDigest(mount->second);
    if (!d.ok()) return WriteError(response, ErrorCode::kDigestInvalid, d.error().message());
    // A mount that cannot be checked falls back to an ordinary upload.
    auto has = [&](std::string_view name) {
      Result<bool> present = storage.HasLayer(name, *d);
      return present.ok() && *present;
    };
    bool linked = has(route.name);
    // Mounting across repositories needs a valid source name whose layer is present; success only
    // adds a link here, without copying data.
    if (!linked && from != route.query.end() && ValidRepositoryName(from->second) &&
        has(from->second)) {
      if (Error err = storage.LinkLayer(route.name, *d)) {
        return WriteError(response, ErrorCode::kUnknown, err.message());
      }
      linked = true;
    }
    if (linked) {
      response.status = 201;
      response.SetHeader("Location", "/v2/" + route.name + "/blobs/" + d->String());
      response.SetHeader("Docker-Content-Digest", d->String());
      return;
    }
  }
  auto digest = route.query.find("digest");
  if (digest != route.query.end()) {
    // A bad digest is rejected before any session files are created.
    if (Result<Digest> d = ParseDigest(digest->second); !d.ok()) {
      return WriteError(response, ErrorCode::kDigestInvalid, d.error().message());
    }
  }
  Error err;
  std::shared_ptr<UploadSession> session = NewSession(route.name, err);
  if (!session) return WriteError(response, ErrorCode::kUnknown, err.message());
  // The id is the last component of the session directory, which UploadPath ends with.
  std::string id = session->dir.substr(session->dir.rfind('/') + 1);
  // The session is already in the shared map, so its lock is taken before touching its data.
  std::lock_guard lock(session->mu);
  if (digest == route.query.end()) return UploadStatus(route.name, id, *session, 202, response);
  // A whole-blob upload that fails half-way discards the session, unlike a failed PATCH, which
  // keeps it.
  if (!AppendBody(*session, request, response)) {
    session->finished = true;
    fs::RemoveAll(session->dir);
    DropSession(id);
    return;
  }
  Finish(*session, id, digest->second, response);
}

void Engine::Impl::Upload(const Route& route, Request& request, Response& response) {
  const std::string& id = route.reference;
  std::shared_ptr<UploadSession> session = FindSession(route.name, id);
  if (!session) return WriteError(response, ErrorCode::kBlobUploadUnknown, id);
  std::lock_guard lock(session->mu);
  // A request that found the session before another one ended it sees `finished` once it holds the
  // lock.
  if (session->finished) return WriteError(response, ErrorCode::kBlobUploadUnknown, id);
  const std::string& method = request.method;
  if (method == "GET" || method == "HEAD")
    return UploadStatus(route.name, id, *session, 204, response);
  if (method == "PATCH") {
    if (AppendBody(*session, request, response)) {
      UploadStatus(route.name, id, *session, 202, response);
    }
    return;
  }
  if (method == "PUT") {
    auto digest = route.query.find("digest");
    if (digest == route.query.end()) {
      return WriteError(response, ErrorCode::kDigestInvalid, "digest missing");
    }
    // Checking the digest before appending leaves the session's data untouched when the digest is
    // malformed.
    if (Result<Digest> d = ParseDigest(digest->second); !d.ok()) {
      return WriteError(response, ErrorCode::kDigestInvalid, d.error().message());
    }
    if (!AppendBody(*session, request, response)) return;
    return Finish(*session, id, digest->second, response);
  }
  if (method == "DELETE") {
    // Marked finished first so requests already waiting on the lock reject the id.
    session->finished = true;
    fs::RemoveAll(session->dir);
    DropSession(id);
    response.status = 204;
    return;
  }
  // Any other method gets an unsupported error and leaves the session as it was.
  WriteError(response, ErrorCode::kUnsupported);
}

}  // namespace drovo::ociregistry

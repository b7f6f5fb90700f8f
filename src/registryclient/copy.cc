// Copy and Identical: manifests and blobs moved between two registry sessions.
#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/gofmt.h"
#include "registryclient/registryclient.h"
#include "session.h"

namespace drovo::registryclient {

using detail::HttpRequest;
using detail::HttpResponse;
using detail::RequestSettings;
using detail::ResponseError;
using detail::Session;

namespace {

// The two index media types; any other type is treated as a single image manifest.
constexpr std::string_view kOciIndex = "application/vnd.oci.image.index.v1+json";
constexpr std::string_view kDockerList =
    "application/vnd.docker.distribution.manifest.list.v2+json";
// Sent with every manifest request, so the registry may answer with any of these OCI or Docker
// manifest and index types.
constexpr const char* kAccept =
    "Accept: application/vnd.oci.image.manifest.v1+json, application/vnd.oci.image.index.v1+json, "
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.docker.distribution.manifest.v1+prettyjws, "
    "application/vnd.docker.distribution.manifest.v1+json";
// 4 << 20 bytes, that is 4 MiB, given as max_body to manifest requests.
constexpr size_t kMaxManifestSize = 4 << 20;
// Also 4 MiB: the most bytes a BlobPipe holds before the download blocks.
constexpr size_t kPipeCapacity = 4 << 20;
// The number of blob copies running at once for one image, the calling thread included.
constexpr size_t kParallelBlobs = 4;

bool IsIndex(std::string_view media_type) {
  return media_type == kOciIndex || media_type == kDockerList;
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  }
  void Update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  // Finalizes the hash and formats it as "sha256:" plus 64 lowercase hex digits, two per byte,
  // high nibble first.
  std::string Digest() {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    static const char* hex = "0123456789abcdef";
    std::string out = "sha256:";
    for (unsigned i = 0; i < len; ++i) {
      out += hex[md[i] >> 4];
      out += hex[md[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::string DigestOf(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.Digest();
}

struct Manifest {
  std::string media_type;
  std::string digest;
  std::string body;
};

struct Descriptor {
  std::string media_type;
  std::string digest;
  int64_t size = -1;
  std::optional<Platform> platform;
};

// The Content-Type header without parameters is used unless it is empty, application/json or
// text/plain and the body declares a string mediaType, which then wins. Example: the header
// "application/json; charset=utf-8" with a body declaring the OCI index type yields the index
// type.
std::string MediaTypeOf(const HttpResponse& response, const std::string& body) {
  std::string type = response.Header("content-type");
  size_t semi = type.find(';');
  if (semi != std::string::npos) type.resize(semi);
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_discarded() && json.is_object() && json.contains("mediaType") &&
      json["mediaType"].is_string()) {
    std::string declared = json["mediaType"].get<std::string>();
    if (type.empty() || type == "application/json" || type == "text/plain") return declared;
  }
  return type;
}

Result<Manifest> FetchManifest(Session& session, const std::string& identifier) {
  HttpRequest request;
  request.url = "/v2/" + session.reference().repository + "/manifests/" + identifier;
  request.headers = {kAccept};
  request.max_body = kMaxManifestSize;
  auto response = session.Do(request);
  if (!response.ok()) return response.error();
  if (response->status != 200) return ResponseError(request, session.Url(request.url), *response);
  Manifest m;
  m.body = std::move(response->body);
  m.media_type = MediaTypeOf(*response, m.body);
  // The digest is computed over the exact bytes received, which is also what PutManifest later
  // uploads.
  m.digest = DigestOf(m.body);
  // Only a request by digest can be verified; a tag lookup accepts whatever digest the body hashes
  // to.
  if (identifier.rfind("sha256:", 0) == 0 && identifier != m.digest) {
    return Errorf("manifest digest: %q does not match requested digest %q for %q", m.digest,
                  identifier, session.reference().Context());
  }
  return m;
}

Result<Descriptor> HeadManifest(Session& session) {
  const Reference& ref = session.reference();
  HttpRequest request;
  request.method = "HEAD";
  request.url = "/v2/" + ref.repository + "/manifests/" + ref.Identifier();
  request.headers = {kAccept};
  auto response = session.Do(request);
  if (!response.ok()) return response.error();
  if (response->status != 200) return ResponseError(request, session.Url(request.url), *response);
  Descriptor d;
  // Digest and type come from headers only, so nothing is downloaded when the registry provides
  // both.
  d.digest = response->Header("docker-content-digest");
  d.media_type = response->Header("content-type");
  size_t semi = d.media_type.find(';');
  if (semi != std::string::npos) d.media_type.resize(semi);
  if (d.digest.empty() || d.media_type.empty()) {
    // Some registries leave the digest out of HEAD answers: fall back to the manifest itself.
    auto m = FetchManifest(session, ref.Identifier());
    if (!m.ok()) return m.error();
    d.digest = m->digest;
    d.media_type = m->media_type;
  }
  return d;
}

// Layers and config of an image manifest, or the child manifests of an index.
Result<std::vector<Descriptor>> Children(const Manifest& m) {
  auto json = nlohmann::json::parse(m.body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Error::New("manifest is not a JSON object");
  std::vector<Descriptor> out;
  auto read = [&](const nlohmann::json& d) -> Error {
    if (!d.is_object() || !d.contains("digest") || !d["digest"].is_string()) {
      return Error::New("manifest has a descriptor without digest");
    }
    Descriptor desc;
    desc.digest = d["digest"].get<std::string>();
    // A descriptor without a size keeps -1, which CopyBlob treats as unknown when it checks the
    // byte count.
    desc.media_type = d.value("mediaType", "");
    if (d.contains("size") && d["size"].is_number_integer()) desc.size = d["size"].get<int64_t>();
    if (d.contains("platform") && d["platform"].is_object()) {
      const auto& p = d["platform"];
      desc.platform =
          Platform{p.value("architecture", ""), p.value("os", ""), p.value("variant", "")};
    }
    out.push_back(std::move(desc));
    return {};
  };
  // An index lists its children under "manifests"; a missing or non-array field yields an empty
  // list rather than an error.
  if (IsIndex(m.media_type)) {
    if (json.contains("manifests") && json["manifests"].is_array()) {
      for (const auto& d : json["manifests"]) {
        if (Error err = read(d)) return err;
      }
    }
    return out;
  }
  // The config is listed before the layers, so it is copied as an ordinary blob alongside them.
  if (json.contains("config")) {
    if (Error err = read(json["config"])) return err;
  }
  if (json.contains("layers") && json["layers"].is_array()) {
    for (const auto& d : json["layers"]) {
      if (Error err = read(d)) return err;
    }
  }
  return out;
}

// A bounded byte queue between the download and the upload of one blob.
class BlobPipe {
 public:
  // Blocks while full. False when the reader has gone.
  bool Write(std::string_view data) {
    // Copies data in pieces no larger than the free space and wakes the reader after each piece,
    // so a large chunk never pushes the buffer past kPipeCapacity.
    std::unique_lock lock(mu_);
    while (!data.empty()) {
      cv_.wait(lock, [&] { return reader_gone_ || buffer_.size() < kPipeCapacity; });
      if (reader_gone_) {
        // Recorded so that CopyBlob can tell a download stopped by the upload from one that failed
        // on its own.
        writer_stopped_by_reader_ = true;
        return false;
      }
      size_t take = std::min(data.size(), kPipeCapacity - buffer_.size());
      buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      data.remove_prefix(take);
      cv_.notify_all();
    }
    return true;
  }
  // Must be called once the download ends, even on success: until then a reader waiting on an
  // empty buffer never wakes.
  void CloseWrite(Error err) {
    std::lock_guard lock(mu_);
    writer_done_ = true;
    writer_error_ = std::move(err);
    cv_.notify_all();
  }
  // Bytes copied, 0 at the end, -1 when the writer failed.
  int64_t Read(char* out, size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return writer_done_ || !buffer_.empty(); });
    // Bytes already buffered are delivered before the writer's error, which shows only once the
    // buffer is empty.
    if (buffer_.empty()) return writer_error_ ? -1 : 0;
    size_t take = std::min(n, buffer_.size());
    std::copy_n(buffer_.begin(), take, out);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
    cv_.notify_all();
    return static_cast<int64_t>(take);
  }
  // Wakes a writer blocked on a full buffer, so it returns false instead of waiting for space that
  // never comes.
  void CloseRead() {
    std::lock_guard lock(mu_);
    reader_gone_ = true;
    cv_.notify_all();
  }
  Error writer_error() {
    std::lock_guard lock(mu_);
    return writer_error_;
  }
  // The writer failed only because the reader had given up: the reader's error is the cause.
  bool writer_stopped_by_reader() {
    std::lock_guard lock(mu_);
    return writer_stopped_by_reader_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<char> buffer_;
  bool writer_done_ = false;
  bool reader_gone_ = false;
  bool writer_stopped_by_reader_ = false;
  Error writer_error_;
};

std::string WithQuery(const std::string& url, const std::string& query) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

class Copier {
 public:
  Copier(Session& src, Session& dst) : src_(src), dst_(dst) {}

  // Follows the registry upload steps: skip a blob the destination already has, try a
  // cross-repository mount, otherwise open an upload session, stream the blob from source to
  // destination through a BlobPipe, check its digest and length, and commit with a PUT carrying
  // the digest.
  Error CopyBlob(const Descriptor& blob) {
    const std::string& dst_repo = dst_.reference().repository;
    HttpRequest head;
    head.method = "HEAD";
    head.url = "/v2/" + dst_repo + "/blobs/" + blob.digest;
    auto exists = dst_.Do(head);
    if (!exists.ok()) return exists.error();
    // Any status other than 200, such as 404, means the blob must be sent.
    if (exists->status == 200) return {};

    HttpRequest start;
    start.method = "POST";
    start.url = "/v2/" + dst_repo + "/blobs/uploads/";
    const bool same_registry = src_.reference().registry == dst_.reference().registry;
    // A mount is only asked for within one registry and between different repositories; a 201
    // answer means the destination linked the existing blob and nothing is transferred.
    if (same_registry && src_.reference().repository != dst_repo) {
      start.url += "?mount=" + blob.digest + "&from=" + src_.reference().repository;
    }
    auto started = dst_.Do(start);
    if (!started.ok()) return started.error();
    if (started->status == 201) return {};  // mounted from the source repository
    if (started->status != 202) return ResponseError(start, dst_.Url(start.url), *started);
    std::string location = started->Header("location");
    if (location.empty()) return Errorf("POST %s: no upload location", dst_.Url(start.url));
    // A relative Location is made absolute against the destination, since the later PATCH, PUT and
    // DELETE requests use it as it is.
    if (location[0] == '/') location = dst_.Url(location);

    // Download into the pipe on a second thread while the upload reads from it.
    BlobPipe pipe;
    Sha256 hash;
    int64_t copied = 0;
    // The download thread writes every received chunk into the pipe; the sink passes back false
    // once the upload side has closed its end.
    std::thread download([&] {
      HttpRequest get;
      get.url = "/v2/" + src_.reference().repository + "/blobs/" + blob.digest;
      get.sink = [&](std::string_view data) { return pipe.Write(data); };
      auto response = src_.Do(get);
      Error err;
      if (!response.ok()) {
        err = response.error();
      } else if (response->status != 200) {
        err = ResponseError(get, src_.Url(get.url), *response);
      }
      // Always reached, so the upload's body reader sees the end or the download error and the
      // PATCH can finish.
      pipe.CloseWrite(err);
    });
    HttpRequest patch;
    patch.method = "PATCH";
    patch.url = location;
    patch.headers = {"Content-Type: application/octet-stream"};
    patch.body_size = blob.size;
    // Hashing and counting the bytes as the upload consumes them verifies exactly what was sent,
    // without storing the blob.
    patch.body_reader = [&](char* out, size_t n) -> int64_t {
      int64_t r = pipe.Read(out, n);
      if (r > 0) {
        hash.Update(std::string_view(out, static_cast<size_t>(r)));
        copied += r;
      }
      return r;
    };
    auto patched = dst_.Do(patch);
    // Closing the read end before joining unblocks a download still waiting for space after a
    // failed PATCH; joining first could hang.
    pipe.CloseRead();
    download.join();
    // Deletes the upload session; its own result is ignored because the copy has already failed.
    auto cancel_upload = [&] {
      HttpRequest del;
      del.method = "DELETE";
      del.url = location;
      (void)dst_.Do(del);
    };
    // Name the side that failed first: a source error ends the upload too, and an upload that
    // fails (the destination went away) ends the download.
    Error upload_err;
    if (!patched.ok()) {
      upload_err = patched.error();
    } else if (patched->status != 202 && patched->status != 204 && patched->status != 201) {
      upload_err = ResponseError(patch, location, *patched);
    }
    Error download_err = pipe.writer_error();
    // When the upload failed and the download only stopped because of it, the upload error is the
    // one returned; otherwise a download error comes first.
    if (download_err && upload_err && pipe.writer_stopped_by_reader()) download_err = Error();
    if (download_err || upload_err) {
      cancel_upload();
      return download_err ? download_err : upload_err;
    }
    std::string digest = hash.Digest();
    // A digest mismatch, or a byte count that differs from a known size, cancels the upload before
    // it is committed.
    if (digest != blob.digest || (blob.size >= 0 && copied != blob.size)) {
      cancel_upload();
      return Errorf("blob %s: received %d bytes with digest %s", blob.digest, copied, digest);
    }
    // The PATCH answer may name a new upload location, which the commit must use.
    if (std::string next = patched->Header("location"); !next.empty()) {
      location = next[0] == '/' ? dst_.Url(next) : next;
    }
    HttpRequest commit;
    commit.method = "PUT";
    commit.url = WithQuery(location, "digest=" + blob.digest);
    auto committed = dst_.Do(commit);
    if (!committed.ok()) return committed.error();
    if (committed->status != 201 && committed->status != 204) {
      return ResponseError(commit, commit.url, *committed);
    }
    return {};
  }

  // The manifest bytes are sent unchanged, so its digest at the destination equals the one at the
  // source and parent indexes still reference it.
  Error PutManifest(const Manifest& m, const std::string& identifier) {
    HttpRequest put;
    put.method = "PUT";
    put.url = "/v2/" + dst_.reference().repository + "/manifests/" + identifier;
    put.headers = {"Content-Type: " + m.media_type};
    put.body = m.body;
    auto response = dst_.Do(put);
    if (!response.ok()) return response.error();
    if (response->status != 201 && response->status != 200 && response->status != 202) {
      return ResponseError(put, dst_.Url(put.url), *response);
    }
    return {};
  }

  // Blobs are copied by a few workers at once, as registries serve parallel transfers faster;
  // the manifest follows only when every blob is in place.
  Error CopyImage(const Manifest& m, const std::string& identifier) {
    auto children = Children(m);
    if (!children.ok()) return children.error();
    // Pointers into children, which outlives every worker because all are joined before returning.
    std::vector<const Descriptor*> blobs;
    for (const auto& blob : *children) {
      // Foreign layers live elsewhere and are never pushed.
      if (blob.media_type.find("foreign") == std::string::npos) blobs.push_back(&blob);
    }
    std::mutex mu;
    size_t next = 0;
    Error first_error;
    // Each worker takes the next blob under the lock until none are left or some copy has failed;
    // copies already running still finish.
    auto worker = [&] {
      for (;;) {
        const Descriptor* blob;
        {
          std::lock_guard lock(mu);
          if (first_error || next == blobs.size()) return;
          blob = blobs[next++];
        }
        if (Error err = CopyBlob(*blob)) {
          std::lock_guard lock(mu);
          if (!first_error) first_error = err;
        }
      }
    };
    std::vector<std::thread> workers;
    // Starts min(blobs, kParallelBlobs) - 1 threads and runs one worker on this thread: 10 blobs
    // give 3 threads plus the caller, 1 blob gives none, and 0 blobs go straight to the manifest.
    for (size_t i = 1; i < std::min(blobs.size(), kParallelBlobs); ++i)
      workers.emplace_back(worker);
    worker();
    for (auto& t : workers) t.join();
    if (first_error) return first_error;
    // Pushed only after every blob copy succeeded, so the manifest is uploaded after everything it
    // references.
    return PutManifest(m, identifier);
  }

  Error CopyIndex(const Manifest& m, const std::string& identifier) {
    auto children = Children(m);
    if (!children.ok()) return children.error();
    // Children are copied one after another under their digests, nested indexes recursively, and
    // the index itself is pushed last; the first failure stops the copy.
    for (const auto& child : *children) {
      auto manifest = FetchManifest(src_, child.digest);
      if (!manifest.ok()) return manifest.error();
      Error err = IsIndex(manifest->media_type) ? CopyIndex(*manifest, child.digest)
                                                : CopyImage(*manifest, child.digest);
      if (err) return err;
    }
    return PutManifest(m, identifier);
  }

 private:
  Session& src_;
  Session& dst_;
};

// Options are applied in order, so a later option overrides an earlier one on the same field.
Options Build(const std::vector<Option>& options) {
  Options o = DefaultOptions();
  for (const auto& option : options) option(o);
  return o;
}

struct Prepared {
  Options src_options, dst_options;
  Reference src, dst;
};

Result<Prepared> Prepare(std::string_view src, std::string_view dst,
                         const std::vector<Option>& src_options,
                         const std::vector<Option>& dst_options) {
  Prepared p;
  p.src_options = Build(src_options);
  p.dst_options = Build(dst_options);
  auto src_ref = ParseReference(src, p.src_options.Name);
  if (!src_ref.ok()) return Errorf("parsing reference %q: %w", std::string(src), src_ref.error());
  auto dst_ref = ParseReference(dst, p.dst_options.Name);
  if (!dst_ref.ok())
    return Errorf("parsing reference for %q: %w", std::string(dst), dst_ref.error());
  p.src = std::move(*src_ref);
  p.dst = std::move(*dst_ref);
  return p;
}

// An empty wanted variant accepts any variant: linux/arm64 matches a child labelled
// linux/arm64/v8, but linux/arm/v7 does not match linux/arm/v6.
bool Matches(const Platform& want, const std::optional<Platform>& got) {
  if (!got) return false;
  if (want.os != got->os || want.architecture != got->architecture) return false;
  return want.variant.empty() || want.variant == got->variant;
}

}  // namespace

std::string Platform::String() const {
  // Example: os linux, architecture arm and variant v7 give "linux/arm/v7".
  std::string s = os + "/" + architecture;
  if (!variant.empty()) s += "/" + variant;
  return s;
}

Options DefaultOptions() {
  Options o;
  RequestOption auth;
  auth.kind = RequestOption::Kind::kKeychain;
  RequestOption platform;
  platform.kind = RequestOption::Kind::kPlatform;
  // Remote slot 0 holds authentication and slot 1 the platform; WithAuthBasic and WithPlatform
  // replace those slots, while transport and context options are appended.
  o.Remote = {auth, platform};
  // Platform is engaged by default, so Copy narrows an index to one child unless
  // WithPlatform(std::nullopt) clears it.
  o.Platform = Platform{};
  return o;
}

Option Insecure() {
  return [](Options& o) { o.Name.push_back(ReferenceOption::kInsecure); };
}

Option WithAuthBasic(std::string username, std::string password) {
  return [username = std::move(username), password = std::move(password)](Options& o) {
    RequestOption auth;
    auth.kind = RequestOption::Kind::kBasic;
    auth.username = username;
    auth.password = password;
    o.Remote[0] = auth;
  };
}

Option WithPlatform(std::optional<Platform> platform) {
  return [platform = std::move(platform)](Options& o) {
    if (platform) {
      RequestOption p;
      p.kind = RequestOption::Kind::kPlatform;
      p.platform = *platform;
      o.Remote[1] = p;
    }
    // Set even when empty, which is how a caller asks for the whole index to be copied.
    o.Platform = platform;
  };
}

Option WithTransport(Transport transport) {
  return [transport = std::move(transport)](Options& o) {
    RequestOption t;
    t.kind = RequestOption::Kind::kTransport;
    t.transport = transport;
    o.Remote.push_back(t);
  };
}

Option WithContext(Context ctx) {
  return [ctx = std::move(ctx)](Options& o) {
    RequestOption c;
    c.kind = RequestOption::Kind::kContext;
    c.context = ctx;
    o.Remote.push_back(c);
  };
}

Error Copy(std::string_view src, std::string_view dst, const std::vector<Option>& src_options,
           const std::vector<Option>& dst_options) {
  auto prepared = Prepare(src, dst, src_options, dst_options);
  if (!prepared.ok()) return prepared.error();
  Prepared& p = *prepared;
  Session src_session(p.src, RequestSettings::From(p.src_options.Remote), "pull");
  std::vector<std::string> mount_scope;
  // The destination token also asks for pull on the source repository when a cross-repository
  // mount may be attempted, matching the mount condition in CopyBlob.
  if (p.src.registry == p.dst.registry && p.src.repository != p.dst.repository) {
    mount_scope.push_back("repository:" + p.src.repository + ":pull");
  }
  Session dst_session(p.dst, RequestSettings::From(p.dst_options.Remote), "pull,push", mount_scope);

  auto manifest = FetchManifest(src_session, p.src.Identifier());
  if (!manifest.ok()) return Errorf("fetching %q: %w", std::string(src), manifest.error());
  Copier copier(src_session, dst_session);
  const std::string& target = p.dst.Identifier();
  // Without a platform the whole index and all its children are copied; with one, only the first
  // matching child is copied and pushed under the destination identifier, and the index itself is
  // left out.
  if (IsIndex(manifest->media_type)) {
    if (!p.src_options.Platform) {
      if (Error err = copier.CopyIndex(*manifest, target))
        return Errorf("failed to copy index: %w", err);
      return {};
    }
    auto children = Children(*manifest);
    if (!children.ok()) return Errorf("failed to copy image: %w", children.error());
    const Platform& want = *p.src_options.Platform;
    const Descriptor* chosen = nullptr;
    for (const auto& child : *children) {
      if (Matches(want, child.platform)) {
        chosen = &child;
        break;
      }
    }
    if (chosen == nullptr) {
      return Errorf("failed to copy image: no child with platform %s in index %s", want.String(),
                    p.src.String());
    }
    auto image = FetchManifest(src_session, chosen->digest);
    if (!image.ok()) return Errorf("failed to copy image: %w", image.error());
    if (Error err = copier.CopyImage(*image, target))
      return Errorf("failed to copy image: %w", err);
    return {};
  }
  if (Error err = copier.CopyImage(*manifest, target))
    return Errorf("failed to copy image: %w", err);
  return {};
}

Result<bool> Identical(std::string_view src, std::string_view dst,
                       const std::vector<Option>& src_options,
                       const std::vector<Option>& dst_options) {
  auto prepared = Prepare(src, dst, src_options, dst_options);
  if (!prepared.ok()) return prepared.error();
  Prepared& p = *prepared;
  Session src_session(p.src, RequestSettings::From(p.src_options.Remote), "pull");
  Session dst_session(p.dst, RequestSettings::From(p.dst_options.Remote), "pull");
  // Only HEAD requests are made, falling back to GET when headers are missing; the answer compares
  // media type and digest, not contents.
  auto a = HeadManifest(src_session);
  if (!a.ok()) return Errorf("fetching %q: %w", std::string(src), a.error());
  auto b = HeadManifest(dst_session);
  if (!b.ok()) return Errorf("fetching %q: %w", std::string(dst), b.error());
  return a->media_type == b->media_type && a->digest == b->digest;
}

}  // namespace drovo::registryclient

/*
 * Serves the OCI distribution API over an in-process Request and Response pair. Handle adds the
 * common headers and parses the target into a Route. Dispatch answers the not-found, base and
 * catalog endpoints, then checks the repository name and read-only mode before routing to the
 * manifest, blob, tag and upload handlers. Error answers other than the plain-text 404 go through
 * WriteError. Manifest handlers read and fill the media_types cache under media_mu, and an
 * optional upstream is asked for tags, manifests and blobs that local storage lacks.
 */
#include "ociregistry/engine.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/gofmt.h"
#include "engine_impl.h"
#include "ociregistry/manifest.h"

namespace drovo::ociregistry {
namespace {

using nlohmann::json;

// Holds the wire code, the fixed message and the default HTTP status for one ErrorCode.
struct CodeInfo {
  const char* code;
  const char* message;
  int status;
};

// The switch has no default case, so kUnknown and any value not listed fall through to the UNKNOWN
// entry with status 500.
CodeInfo Info(ErrorCode code) {
  switch (code) {
    case ErrorCode::kBlobUnknown:
      return {"BLOB_UNKNOWN", "blob unknown to registry", 404};
    case ErrorCode::kBlobUploadInvalid:
      return {"BLOB_UPLOAD_INVALID", "blob upload invalid", 400};
    case ErrorCode::kBlobUploadUnknown:
      return {"BLOB_UPLOAD_UNKNOWN", "blob upload unknown to registry", 404};
    case ErrorCode::kDigestInvalid:
      return {"DIGEST_INVALID", "provided digest did not match uploaded content", 400};
    case ErrorCode::kManifestBlobUnknown:
      return {"MANIFEST_BLOB_UNKNOWN", "manifest references a manifest or blob unknown to registry",
              400};
    case ErrorCode::kManifestInvalid:
      return {"MANIFEST_INVALID", "manifest invalid", 400};
    case ErrorCode::kManifestUnknown:
      return {"MANIFEST_UNKNOWN", "manifest unknown to registry", 404};
    case ErrorCode::kNameInvalid:
      return {"NAME_INVALID", "invalid repository name", 400};
    case ErrorCode::kNameUnknown:
      return {"NAME_UNKNOWN", "repository name not known to registry", 404};
    case ErrorCode::kSizeInvalid:
      return {"SIZE_INVALID", "provided length did not match content length", 400};
    case ErrorCode::kUnsupported:
      return {"UNSUPPORTED", "the operation is unsupported", 405};
    case ErrorCode::kRangeInvalid:
      return {"RANGE_INVALID", "invalid content range", 416};
    case ErrorCode::kPaginationNumberInvalid:
      return {"PAGINATION_NUMBER_INVALID", "invalid number of results requested", 400};
    case ErrorCode::kUnknown:
      break;
  }
  return {"UNKNOWN", "unknown error", 500};
}

// A single "bytes=" range resolved against `size`; nullopt when the header is absent or not a
// single range (the whole blob is served then).
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
  // When false, first and last are unused and the caller answers 416.
  bool satisfiable = true;
};

// The whole text must be decimal digits. A sign, trailing characters (for example "12x", where ptr
// stops short) or a value beyond uint64_t all fail.
bool ParseUint(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Results for a 15-byte blob: "bytes=0-4" gives 0..4, "bytes=-3" gives 12..14, "bytes=7-1000"
// gives 7..14 and "bytes=100-" is unsatisfiable. "bytes=0-1,3-4", a malformed spec or a missing
// header give nullopt.
std::optional<ByteRange> ParseRange(std::string_view header, uint64_t size) {
  // substr clamps its count, so an empty or short header simply compares unequal here.
  if (header.substr(0, 6) != "bytes=") return std::nullopt;
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = spec.substr(0, dash);
  std::string_view b = spec.substr(dash + 1);
  ByteRange r;
  uint64_t x = 0, y = 0;
  if (a.empty()) {  // the last y bytes
    if (!ParseUint(b, y)) return std::nullopt;
    // A zero-byte suffix or an empty blob cannot be satisfied, so the answer is 416 rather than
    // the whole blob.
    if (y == 0 || size == 0) return ByteRange{0, 0, false};
    // std::min clamps a suffix longer than the blob to the whole blob: with size 15, "-100" gives
    // first 0 and last 14.
    r.first = size - std::min(y, size);
    r.last = size - 1;
    return r;
  }
  if (!ParseUint(a, x)) return std::nullopt;
  if (b.empty()) {
    // With size 0, y becomes 0, but the x >= size check below still marks the range unsatisfiable.
    y = size == 0 ? 0 : size - 1;
  } else if (!ParseUint(b, y) || y < x) {
    return std::nullopt;
  }
  if (x >= size) return ByteRange{0, 0, false};
  r.first = x;
  // An end past the blob is clamped to its last byte.
  r.last = std::min(y, size - 1);
  return r;
}

}  // namespace

// The body is {"errors":[{"code","message","detail"}]}, and detail is omitted when empty. A status
// of 0 selects the code's default status. The replace handler substitutes invalid UTF-8 in detail,
// which may echo client input, instead of throwing. Clearing file and head_length keeps an error
// written late, such as Blob's 416, from carrying content or a HEAD length.
void WriteError(Response& response, ErrorCode code, std::string_view detail, int status) {
  CodeInfo info = Info(code);
  json error = {{"code", info.code}, {"message", info.message}};
  if (!detail.empty()) error["detail"] = std::string(detail);
  json body = {{"errors", json::array({error})}};
  response.status = status != 0 ? status : info.status;
  response.body = body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  response.file.reset();
  response.head_length.reset();
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
}

Engine::Engine(EngineConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Engine::~Engine() = default;

Storage& Engine::storage() { return impl_->storage; }

void Engine::Handle(Request& request, Response& response) {
  for (const auto& [name, value] : impl_->config.extra_headers) response.SetHeader(name, value);
  response.SetHeader("Docker-Distribution-Api-Version", "registry/2.0");
  Route route = ParseTarget(request.target);
  impl_->Dispatch(route, request, response);
}

void Engine::Impl::Dispatch(const Route& route, Request& request, Response& response) {
  const std::string& method = request.method;
  // GET and HEAD count as reads; endpoints that only serve content refuse every other method.
  bool read = method == "GET" || method == "HEAD";
  switch (route.endpoint) {
    case Endpoint::kNotFound:
      response.status = 404;
      response.SetHeader("Content-Type", "text/plain; charset=utf-8");
      response.body = "404 page not found\n";
      return;
    case Endpoint::kBase:
      if (!read) return WriteError(response, ErrorCode::kUnsupported);
      response.SetHeader("Content-Type", "application/json; charset=utf-8");
      response.body = "{}";
      return;
    case Endpoint::kCatalog:
      if (!read) return WriteError(response, ErrorCode::kUnsupported);
      // The catalog has no repository name, so it is answered before the name check below.
      return Catalog(route, response);
    default:
      break;
  }
  // Every endpoint past this point uses route.name to reach storage, so the name is rejected here
  // first.
  if (!ValidRepositoryName(route.name)) {
    return WriteError(response, ErrorCode::kNameInvalid, route.name);
  }
  // The read-only refusal comes before the per-endpoint method checks. A method that is neither a
  // read nor a write, such as OPTIONS, reaches the handler, which refuses it itself.
  bool write = method == "PUT" || method == "POST" || method == "PATCH" || method == "DELETE";
  if (config.read_only && write) {
    return WriteError(response, ErrorCode::kUnsupported, "registry is read-only");
  }
  switch (route.endpoint) {
    case Endpoint::kTags: {
      if (!read) return WriteError(response, ErrorCode::kUnsupported);
      // The raw query string is what the upstream receives; the local Tags uses the parsed
      // route.query instead.
      size_t q = request.target.find('?');
      std::string_view query = q == std::string::npos
                                   ? std::string_view()
                                   : std::string_view(request.target).substr(q + 1);
      // A true result means the upstream wrote the answer; otherwise the local tag list is served.
      if (config.upstream && config.upstream->ListTags(route.name, query, response)) return;
      return Tags(route, response);
    }
    case Endpoint::kManifest:
      return Manifest(route, request, response);
    case Endpoint::kBlob:
      return Blob(route, request, response);
    case Endpoint::kUploadStart:
      if (method != "POST") return WriteError(response, ErrorCode::kUnsupported);
      return StartUpload(route, request, response);
    case Endpoint::kUpload:
      return Upload(route, request, response);
    default:
      return WriteError(response, ErrorCode::kUnknown);
  }
}

void Engine::Impl::Manifest(const Route& route, Request& request, Response& response) {
  if (request.method == "GET" || request.method == "HEAD") {
    return GetManifest(route, request, response);
  }
  if (request.method == "PUT") return PutManifest(route, request, response);
  if (request.method == "DELETE") return DeleteManifest(route, response);
  WriteError(response, ErrorCode::kUnsupported);
}

// A reference containing a colon is treated as a digest, otherwise as a tag. A malformed digest
// answers 400 DIGEST_INVALID, while an invalid tag answers 404 MANIFEST_UNKNOWN, as if it named
// nothing.
void Engine::Impl::GetManifest(const Route& route, Request&, Response& response) {
  const std::string& ref = route.reference;
  bool is_digest = ref.find(':') != std::string::npos;
  if (is_digest) {
    if (Result<Digest> d = ParseDigest(ref); !d.ok()) {
      return WriteError(response, ErrorCode::kDigestInvalid, d.error().message());
    }
  } else if (!ValidTag(ref)) {
    return WriteError(response, ErrorCode::kManifestUnknown, "invalid tag");
  }
  // The manifest's digest; nullopt when the registry does not have it.
  auto resolve = [&]() -> Result<std::optional<Digest>> {
    // The digest is parsed again inside the lambda so that it can be re-run after an upstream
    // fetch. Absent results become an empty optional, while other storage errors propagate and end
    // as 500.
    Result<Digest> d = is_digest ? ParseDigest(ref) : storage.ResolveTag(route.name, ref);
    if (!d.ok()) {
      if (IsAbsent(d.error())) return std::optional<Digest>();
      return d.error();
    }
    Result<bool> present = storage.HasManifest(route.name, *d);
    if (!present.ok()) return present.error();
    if (!*present) return std::optional<Digest>();
    return std::optional<Digest>(*d);
  };
  // A tag is asked of the upstream first, since it may have moved there; a digest only when it
  // is missing.
  if (config.upstream && !is_digest) config.upstream->FetchManifest(storage, route.name, ref);
  Result<std::optional<Digest>> found = resolve();
  // The retry happens only when the first look-up succeeded but found nothing, so a storage error
  // is never hidden by an upstream fetch.
  if (found.ok() && !*found && config.upstream && is_digest &&
      config.upstream->FetchManifest(storage, route.name, ref)) {
    found = resolve();
  }
  if (!found.ok()) return WriteError(response, ErrorCode::kUnknown, found.error().message());
  if (!*found) return WriteError(response, ErrorCode::kManifestUnknown, ref);
  const Digest* digest = &**found;
  std::string key = digest->String();
  std::string media_type;
  {
    // The lock is shared because look-ups only read. A cache hit avoids reading and parsing the
    // manifest blob to learn its media type.
    std::shared_lock lock(media_mu);
    auto it = media_types.find(key);
    if (it != media_types.end()) media_type = it->second;
  }
  // Content that vanished between the look-up and the read answers MANIFEST_UNKNOWN. Any other
  // failure, such as running out of descriptors, answers 500, so a client never mistakes an
  // unreadable manifest for a missing one.
  auto unreadable = [&](const Error& err) {
    if (IsAbsent(err)) return WriteError(response, ErrorCode::kManifestUnknown, ref);
    WriteError(response, ErrorCode::kUnknown, err.message());
  };
  uint64_t size = 0;
  // The descriptor is opened before the cache is consulted for emptiness, so even a cache hit
  // needs one. OpenBlob also fills size.
  Result<UniqueFd> fd = storage.OpenBlob(*digest, size);
  if (!fd.ok()) return unreadable(fd.error());
  if (media_type.empty()) {
    Result<std::string> content = storage.ReadBlob(*digest);
    if (!content.ok()) return unreadable(content.error());
    // No Content-Type is passed, so the media type comes from the content. An unparsable manifest
    // falls back to kOciManifest, and the result is cached either way. emplace keeps an entry that
    // another thread inserted first.
    Result<ParsedManifest> parsed = ParseManifest("", *content);
    media_type = parsed.ok() ? parsed->media_type : std::string(kOciManifest);
    std::unique_lock lock(media_mu);
    media_types.emplace(key, media_type);
  }
  response.SetHeader("Content-Type", media_type);
  response.SetHeader("Docker-Content-Digest", key);
  response.SetHeader("Etag", "\"" + key + "\"");
  response.file = std::move(*fd);
  response.file_length = size;
}

void Engine::Impl::PutManifest(const Route& route, Request& request, Response& response) {
  const std::string& ref = route.reference;
  bool is_digest = ref.find(':') != std::string::npos;
  Digest wanted;
  if (is_digest) {
    Result<Digest> d = ParseDigest(ref);
    if (!d.ok()) return WriteError(response, ErrorCode::kDigestInvalid, d.error().message());
    wanted = *d;
  } else if (!ValidTag(ref)) {
    return WriteError(response, ErrorCode::kManifestInvalid, "invalid tag");
  }
  // A declared Content-Length rejects oversized pushes before reading. The loop below checks
  // again, since the header may be absent or understate the body.
  if (request.content_length && *request.content_length > config.max_manifest_size) {
    return WriteError(response, ErrorCode::kManifestInvalid, "manifest too large", 413);
  }
  std::string body;
  char buffer[16 * 1024];
  while (true) {
    Result<size_t> n = request.body->Read(buffer, sizeof buffer);
    if (!n.ok()) return WriteError(response, ErrorCode::kManifestInvalid, n.error().message());
    if (*n == 0) break;
    body.append(buffer, *n);
    // The limit is checked after each 16 KiB append, so at most max_manifest_size plus one buffer
    // is held before the 413.
    if (body.size() > config.max_manifest_size) {
      return WriteError(response, ErrorCode::kManifestInvalid, "manifest too large", 413);
    }
  }
  Result<ParsedManifest> parsed = ParseManifest(request.Header("Content-Type"), body);
  if (!parsed.ok()) {
    return WriteError(response, ErrorCode::kManifestInvalid, parsed.error().message());
  }
  // A push by digest hashes with that digest's algorithm so the two can be compared; a push by tag
  // always uses sha256.
  Result<Digester> digester = Digester::New(is_digest ? wanted.algorithm : "sha256");
  digester->Update(body);
  Digest digest = digester->Sum();
  // For example, pushing content under another content's digest answers DIGEST_INVALID, with the
  // real digest in the detail.
  if (is_digest && digest != wanted) {
    return WriteError(response, ErrorCode::kDigestInvalid,
                      Sprintf("manifest digest is %s", digest.String()));
  }
  // Every referenced blob must already be linked into this repository, not merely stored
  // elsewhere. Descriptors flagged has_urls are skipped.
  for (const Descriptor& d : parsed->blobs) {
    if (d.has_urls) continue;
    Result<bool> present = storage.HasLayer(route.name, d.digest);
    if (!present.ok()) return WriteError(response, ErrorCode::kUnknown, present.error().message());
    if (!*present) return WriteError(response, ErrorCode::kManifestBlobUnknown, d.digest.String());
  }
  // Children of an index or list must be manifests present in this same repository.
  for (const Descriptor& d : parsed->manifests) {
    Result<bool> present = storage.HasManifest(route.name, d.digest);
    if (!present.ok()) return WriteError(response, ErrorCode::kUnknown, present.error().message());
    if (!*present) return WriteError(response, ErrorCode::kManifestBlobUnknown, d.digest.String());
  }
  // An empty tag is passed for a push by digest, so only a push by tag moves a tag.
  if (Error err = storage.PutManifest(route.name, digest, body, is_digest ? "" : ref)) {
    return WriteError(response, ErrorCode::kUnknown, err.message());
  }
  {
    std::unique_lock lock(media_mu);
    // Assignment, not emplace, because this digest has just been verified against the content and
    // parsed.
    media_types[digest.String()] = parsed->media_type;
  }
  response.status = 201;
  // Location always names the digest, even for a push by tag.
  response.SetHeader("Location", "/v2/" + route.name + "/manifests/" + digest.String());
  response.SetHeader("Docker-Content-Digest", digest.String());
}

void Engine::Impl::DeleteManifest(const Route& route, Response& response) {
  // Refusal happens before parsing, so with deletion disabled every DELETE answers UNSUPPORTED. A
  // tag reference has no colon, so it fails ParseDigest and answers DIGEST_INVALID.
  if (!config.delete_enabled) return WriteError(response, ErrorCode::kUnsupported);
  Result<Digest> d = ParseDigest(route.reference);
  if (!d.ok()) return WriteError(response, ErrorCode::kDigestInvalid, d.error().message());
  Result<bool> present = storage.HasManifest(route.name, *d);
  if (!present.ok()) return WriteError(response, ErrorCode::kUnknown, present.error().message());
  if (!*present) return WriteError(response, ErrorCode::kManifestUnknown, route.reference);
  if (Error err = storage.DeleteManifest(route.name, *d)) {
    return WriteError(response, ErrorCode::kUnknown, err.message());
  }
  response.status = 202;
}

void Engine::Impl::Blob(const Route& route, Request& request, Response& response) {
  bool head = request.method == "HEAD";
  // Blob uploads go through the upload endpoints, so PUT, POST and PATCH are refused here.
  if (!head && request.method != "GET" && request.method != "DELETE") {
    return WriteError(response, ErrorCode::kUnsupported);
  }
  Result<Digest> digest = ParseDigest(route.reference);
  if (!digest.ok())
    return WriteError(response, ErrorCode::kDigestInvalid, digest.error().message());
  if (request.method == "DELETE") {
    // This check follows digest parsing, so a malformed digest answers DIGEST_INVALID even when
    // deletion is disabled.
    if (!config.delete_enabled) return WriteError(response, ErrorCode::kUnsupported);
    Result<bool> present = storage.HasLayer(route.name, *digest);
    if (!present.ok()) return WriteError(response, ErrorCode::kUnknown, present.error().message());
    if (!*present) return WriteError(response, ErrorCode::kBlobUnknown, route.reference);
    if (Error err = storage.UnlinkLayer(route.name, *digest)) {
      return WriteError(response, ErrorCode::kUnknown, err.message());
    }
    response.status = 202;
    return;
  }
  Result<bool> present = storage.HasLayer(route.name, *digest);
  UpstreamBlob arriving;
  // The upstream is asked only when the local check succeeded and found nothing; a storage error
  // skips it and answers 500 below.
  if (present.ok() && !*present && config.upstream) {
    UpstreamBlob fetched = config.upstream->FetchBlob(storage, route.name, *digest);
    // kStored re-checks local storage, kArriving streams the body while it downloads, kNotFound
    // leads to BLOB_UNKNOWN below, and kUnavailable answers 503 at once.
    switch (fetched.state) {
      case UpstreamBlob::State::kStored:
        present = storage.HasLayer(route.name, *digest);
        break;
      case UpstreamBlob::State::kArriving:
        arriving = std::move(fetched);
        break;
      case UpstreamBlob::State::kNotFound:
        break;
      case UpstreamBlob::State::kUnavailable:
        return WriteError(response, ErrorCode::kUnknown, fetched.detail, 503);
    }
  }
  if (!present.ok()) return WriteError(response, ErrorCode::kUnknown, present.error().message());
  bool streaming = arriving.state == UpstreamBlob::State::kArriving;
  if (!*present && !streaming) {
    return WriteError(response, ErrorCode::kBlobUnknown, route.reference);
  }
  uint64_t size = arriving.size;
  // An empty UniqueFd lets the streaming path pass the ok check without opening anything; only
  // local content opens the blob, which also sets size.
  Result<UniqueFd> fd = UniqueFd();
  if (!streaming) fd = storage.OpenBlob(*digest, size);
  if (!fd.ok()) {
    // A blob removed between HasLayer and the open is reported as unknown, not as a server error.
    if (IsAbsent(fd.error())) return WriteError(response, ErrorCode::kBlobUnknown, route.reference);
    return WriteError(response, ErrorCode::kUnknown, fd.error().message());
  }
  std::string key = digest->String();
  response.SetHeader("Content-Type", "application/octet-stream");
  response.SetHeader("Docker-Content-Digest", key);
  response.SetHeader("Etag", "\"" + key + "\"");
  response.SetHeader("Accept-Ranges", "bytes");
  // 31536000 seconds is 365 days. Content under a digest never changes, so clients may cache it
  // that long.
  response.SetHeader("Cache-Control", "max-age=31536000");
  uint64_t first = 0, length = size;
  // Content still arriving is sent whole (a range of it would wait for the bytes before it).
  std::optional<ByteRange> range;
  // Without a range ParseRange accepts, the whole blob is sent with status 200.
  if (!streaming) range = ParseRange(request.Header("Range"), size);
  if (range) {
    if (!range->satisfiable) {
      WriteError(response, ErrorCode::kRangeInvalid, "range not satisfiable");
      response.SetHeader("Content-Range", Sprintf("bytes */%d", size));
      return;
    }
    first = range->first;
    // Both ends are inclusive: "bytes=0-4" yields a length of 5 and the header "bytes 0-4/15".
    length = range->last - range->first + 1;
    response.status = 206;
    response.SetHeader("Content-Range", Sprintf("bytes %d-%d/%d", range->first, range->last, size));
  }
  if (head) {
    // HEAD reports the length that a GET would send, which is the range length when ranged, and
    // attaches no body.
    response.head_length = length;
    return;
  }
  if (streaming) {
    response.stream = std::move(arriving.body);
    // A streamed body is always whole, so its length is the full size.
    response.file_length = size;
    return;
  }
  response.file = std::move(*fd);
  response.file_offset = first;
  response.file_length = length;
}

void Engine::Impl::Tags(const Route& route, Response& response) {
  // A missing repository answers NAME_UNKNOWN here, before any pagination parameter is examined;
  // this is why "?n=x" on an unknown repository still answers NAME_UNKNOWN.
  Result<std::vector<std::string>> tags = storage.Tags(route.name);
  if (!tags.ok()) {
    if (IsAbsent(tags.error())) return WriteError(response, ErrorCode::kNameUnknown, route.name);
    return WriteError(response, ErrorCode::kUnknown, tags.error().message());
  }
  std::vector<std::string>& list = *tags;
  auto last = route.query.find("last");
  if (last != route.query.end() && !last->second.empty()) {
    // upper_bound assumes a sorted list and drops every tag up to and including last; ["all","v1"]
    // with last=all leaves ["v1"].
    list.erase(list.begin(), std::upper_bound(list.begin(), list.end(), last->second));
  }
  auto n = route.query.find("n");
  bool more = false;
  if (n != route.query.end() && !n->second.empty()) {
    uint64_t limit = 0;
    // An n that is not a plain decimal answers 400 PAGINATION_NUMBER_INVALID.
    if (!ParseUint(n->second, limit)) {
      return WriteError(response, ErrorCode::kPaginationNumberInvalid, n->second);
    }
    if (list.size() > limit) {
      list.resize(limit);
      // A Link is offered only when the list was cut. With n=0 the list is emptied and no Link is
      // sent, since list.back() would not exist.
      more = limit > 0;
    }
  }
  if (more) {
    // The next page starts after the last tag kept and repeats n; for example, n=1 on ["all","v1"]
    // gives "last=all&n=1".
    response.SetHeader("Link", Sprintf("</v2/%s/tags/list?last=%s&n=%s>; rel=\"next\"", route.name,
                                       list.back(), n->second));
  }
  json body = {{"name", route.name}, {"tags", list}};
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
  response.body = body.dump();
}

void Engine::Impl::Catalog(const Route& route, Response& response) {
  Result<std::vector<std::string>> repositories = storage.Repositories();
  // A storage failure yields an empty repository list rather than an error.
  std::vector<std::string> list = repositories.ok() ? *repositories : std::vector<std::string>{};
  auto last = route.query.find("last");
  if (last != route.query.end() && !last->second.empty()) {
    list.erase(list.begin(), std::upper_bound(list.begin(), list.end(), last->second));
  }
  auto n = route.query.find("n");
  if (n != route.query.end() && !n->second.empty()) {
    uint64_t limit = 0;
    if (!ParseUint(n->second, limit)) {
      return WriteError(response, ErrorCode::kPaginationNumberInvalid, n->second);
    }
    if (list.size() > limit) {
      list.resize(limit);
      // With limit 0 the list is empty, so no Link is sent because list.back() would not exist.
      if (limit > 0) {
        response.SetHeader(
            "Link", Sprintf("</v2/_catalog?last=%s&n=%s>; rel=\"next\"", list.back(), n->second));
      }
    }
  }
  json body = {{"repositories", list}};
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
  response.body = body.dump();
}

}  // namespace drovo::ociregistry

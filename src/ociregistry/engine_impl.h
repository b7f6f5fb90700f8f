// Internals shared by the engine's handler files.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ociregistry/digest.h"
#include "ociregistry/engine.h"
#include "ociregistry/route.h"

namespace drovo::ociregistry {

// The error codes of the distribution API.
enum class ErrorCode {
  kBlobUnknown,
  kBlobUploadInvalid,
  kBlobUploadUnknown,
  kDigestInvalid,
  kManifestBlobUnknown,
  kManifestInvalid,
  kManifestUnknown,
  kNameInvalid,
  kNameUnknown,
  kSizeInvalid,
  kUnsupported,
  kRangeInvalid,
  kPaginationNumberInvalid,
  kUnknown,
};

// Fills `response` with the JSON error body and the code's status (or `status` when given).
void WriteError(Response& response, ErrorCode code, std::string_view detail = {}, int status = 0);

// One upload in progress. `mu` serialises the requests that touch it.
struct UploadSession {
  std::mutex mu;
  std::string name;
  std::string dir;
  uint64_t size = 0;
  std::optional<Digester> sha256;  // running hash of the data; empty when not known
  bool finished = false;
};

struct Engine::Impl {
  explicit Impl(EngineConfig c) : config(std::move(c)), storage(config.root) {}

  EngineConfig config;
  Storage storage;

  std::mutex sessions_mu;
  std::map<std::string, std::shared_ptr<UploadSession>> sessions;

  // Media types of stored manifests, by digest (content never changes under a digest).
  std::shared_mutex media_mu;
  std::unordered_map<std::string, std::string> media_types;

  void Dispatch(const Route& route, Request& request, Response& response);
  void Manifest(const Route& route, Request& request, Response& response);
  void GetManifest(const Route& route, Request& request, Response& response);
  void PutManifest(const Route& route, Request& request, Response& response);
  void DeleteManifest(const Route& route, Response& response);
  void Blob(const Route& route, Request& request, Response& response);
  void Tags(const Route& route, Response& response);
  void Catalog(const Route& route, Response& response);

  // uploads.cc
  void StartUpload(const Route& route, Request& request, Response& response);
  void Upload(const Route& route, Request& request, Response& response);
  std::shared_ptr<UploadSession> NewSession(const std::string& name, Error& err);
  std::shared_ptr<UploadSession> FindSession(const std::string& name, const std::string& id);
  void DropSession(const std::string& id);
  // Appends the request body; on failure the session is as before and `response` holds the
  // error answer.
  bool AppendBody(UploadSession& session, Request& request, Response& response);
  // Verifies the data against `digest` and publishes it; `response` holds the answer.
  void Finish(UploadSession& session, const std::string& id, const std::string& digest_text,
              Response& response);
  void UploadStatus(const std::string& name, const std::string& id, const UploadSession& session,
                    int status, Response& response);
};

}  // namespace drovo::ociregistry

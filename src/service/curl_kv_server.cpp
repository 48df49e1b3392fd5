#include "service/kv_server.h"

namespace orvelle::service {
namespace {

class PendingKvServer final : public KvServer {
 public:
  explicit PendingKvServer(std::string_view server_text) : url_(server_url_for(server_text)) {}
  const std::string& server_url() const override { return url_; }
  void login(std::string_view, std::string_view) override { fail(); }
  void uat_login(std::string_view) override { fail(); }
  Response get(std::string_view, const QueryParams&) override { fail(); }
  void patch_multipart(std::string_view, const std::vector<FilePart>&) override { fail(); }

 private:
  [[noreturn]] static void fail() {
    throw ServiceError(Failure::local, 0, "the service client is not implemented yet");
  }
  std::string url_;
};

}  // namespace

std::unique_ptr<KvServer> make_kv_server(std::string_view server_text, ClientSettings) {
  return std::make_unique<PendingKvServer>(server_text);
}

std::string encode_path_segment(std::string_view text) { return std::string(text); }

}  // namespace orvelle::service

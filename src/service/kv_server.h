#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The product service as the synchroniser sees it. The client is bound to
// one server, signs in, and then makes requests on behalf of the signed-in
// user (see kv_requests.h).
namespace orvelle::service {

// An HTTP answer, whatever its status.
struct Response {
  long status = 0;
  std::string body;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// One file part of a multipart upload. The caller opens and closes the file;
// the client only reads from it, from where it stands to its end, and seeks
// back there to send it again on a retry.
struct FilePart {
  std::string field;      // form field name, e.g. "image"
  std::string file_name;  // file name sent with the part, as the user wrote it
  std::FILE* content;     // open for reading bytes, positioned at the start
};

// Why a request or sign-in did not do its job.
enum class Failure {
  refused,      // the service answered and said no (sign-in refused)
  unreachable,  // no connection or a timeout, after the retries
  unusable,     // the service answered, but its answer could not be used (too large, malformed)
  status,       // an HTTP answer that is not success (upload failed)
  cancelled,    // the caller's cancel check asked to stop
  local,        // something on this side (reading the file, setting up TLS)
};

// The one error type of the client. what() says what failed and why, and
// never holds the password or the token.
class ServiceError : public std::runtime_error {
 public:
  ServiceError(Failure failure, long status, const std::string& what)
      : std::runtime_error(what), failure_(failure), status_(status) {}
  Failure failure() const { return failure_; }
  // The HTTP status for Failure::refused and Failure::status, otherwise 0.
  long status() const { return status_; }

 private:
  Failure failure_;
  long status_;
};

// Waits and limits; tests shorten them.
struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer with no bytes moving for this long is a timeout.
  std::chrono::milliseconds stall_timeout{60'000};
  // The longest one request may take, however steadily its bytes move; an
  // upload has as long again as its body takes at upload_bytes_per_second.
  // Past it the request counts as timed out.
  std::chrono::milliseconds request_deadline{120'000};
  std::uint64_t upload_bytes_per_second = 64 * 1024;
  // One wait per retry; their number is the number of retries.
  std::vector<std::chrono::milliseconds> retry_waits{std::chrono::milliseconds{500},
                                                     std::chrono::milliseconds{1000},
                                                     std::chrono::milliseconds{2000}};
  std::chrono::milliseconds max_retry_after{30'000};
  // At most this many requests go out in any one second, every try of
  // every request counted, the sign-in's too; 0: no limit.
  double most_requests_per_second = 0;
  // The uploads together send at most this many bytes of their files a
  // second; 0: no limit. Time an upload waits for its bytes counts neither
  // as a stall nor against its deadline.
  std::uint64_t upload_rate_limit = 0;
  // A PEM file of the certificate authorities to trust instead of the
  // system's; empty for the system's.
  std::string ca_file;
  // The proxy every request goes through (as proxy_url_for gives it), with
  // TLS to an https:// one verified as to the server; empty: none, and
  // none that the environment names either.
  std::string proxy;
  // Polled while waiting; returning true stops the request with
  // Failure::cancelled.
  std::function<bool()> cancel_requested;
  // Told about each retry (request, wait and reason), for the verbose trace.
  // Never given a password or a token.
  std::function<void(std::string_view)> trace;
};

class KvRequests;

// Kv: Korvane, the maker of the product service; KvServer is the client of its API.
class KvServer {
 public:
  virtual ~KvServer() = default;

  // The base address derived from the server text.
  virtual const std::string& server_url() const = 0;

  // Signs in with e-mail and password; later requests carry the token of
  // the answer, and those in flight meanwhile go on with the one they
  // have. Throws ServiceError, and later requests carry no token then:
  // refused (with the status) unless the service answers 200 with a token,
  // or when its answer cannot be used; unreachable; cancelled.
  virtual void login(std::string_view user, std::string_view password) = 0;
  // Later requests carry the token; it is checked once. Throws
  // ServiceError: refused for 401 and 403 (or a token that cannot go into a
  // header), status for any other answer but 200; unreachable; cancelled.
  virtual void uat_login(std::string_view token) = 0;

  // The requests of the rows, as the user signed in here, at most
  // max_in_flight of them at a time: on at most max_in_flight connections
  // (HTTP/1.1, kept alive; the sign-in's among them), or multiplexed on
  // fewer where HTTP/2 is offered over HTTPS. The same object every time;
  // it lives as long as this client.
  virtual KvRequests& requests(std::size_t max_in_flight) = 0;
  // The session the requests started from now on go with: a new number at
  // each sign-in, whether it succeeds or not.
  virtual std::uint64_t session() const = 0;
};

// The base address for a server text: "https://" is put in front unless it
// starts with "http://" or "https://" (in any case, written in lower case),
// and trailing slashes are removed.
std::string server_url_for(std::string_view server_text);
// Why a server text names no server (it holds a space or a control
// character, or has no host), or empty when it is fine.
std::string server_text_problem(std::string_view server_text);
// Whether the server text leaves the scheme to server_url_for.
bool server_text_has_scheme(std::string_view server_text);

// The client for a server text, on libcurl. Sends nothing yet. Throws
// ServiceError (Failure::local) when libcurl cannot be set up.
std::unique_ptr<KvServer> make_kv_server(std::string_view server_text,
                                         ClientSettings settings = {});

// Percent-encodes one path segment: unreserved characters stay as they are,
// everything else becomes %XX; "." and ".." become %2E and %2E%2E, so that
// they name a product rather than step along the path.
std::string encode_path_segment(std::string_view text);

}  // namespace orvelle::service

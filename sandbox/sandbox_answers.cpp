// How the sandbox answers: routing, scripts, and the service's own answers.
#include <algorithm>
#include <stdexcept>

#include "sandbox/sandbox_paths.h"
#include "sandbox/sandbox_server.h"
#include "sandbox/url_decoding.h"

namespace orvelle::sandbox {

// What the service has to say, before a script's delivery or hostile shape is applied; the closure
// in serve turns it into a Reply.
struct SandboxServer::Answer {
  Answer(int status_code, std::string text, std::optional<int> retry_after_seconds = std::nullopt)
      : status(status_code), body(std::move(text)), retry_after(retry_after_seconds) {}
  // The connection is cut instead of answered.
  static Answer dropped() {
    Answer answer(0, {});
    answer.drop = true;
    return answer;
  }

  int status;
  std::string body;
  std::optional<int> retry_after;
  std::optional<std::string> retry_after_text;  // sent as it is, before retry_after
  bool drop = false;
};

namespace {

nlohmann::json detail(std::string_view text) { return {{"detail", text}}; }

// Invalid UTF-8 is replaced instead of making dump throw, since the text may quote a product id or
// an error message.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The product id of an upload target "/api/v2/products/<id>/": exactly one
// encoded path segment, decoded.
std::optional<std::string> upload_product_id(std::string_view raw_path) {
  if (!raw_path.starts_with(PRODUCTS_PATH) || !raw_path.ends_with('/')) return std::nullopt;
  // For "/api/v2/products/17/" the prefix takes 17 characters and the last slash one, which leaves
  // the 2 of "17". For the bare prefix the length wraps round to a huge number, substr cuts it to
  // the nothing that is left, and the empty segment is turned down below.
  const std::string_view segment =
      raw_path.substr(PRODUCTS_PATH.size(), raw_path.size() - PRODUCTS_PATH.size() - 1);
  // Slashes are looked for before decoding, so an id such as "A%2F1" is still one segment and
  // comes out as "A/1".
  if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
  return percent_decode(segment, false);
}

// The file name as the client wrote it into the part's header, where
// quotes and line breaks travel as %22, %0D and %0A.
std::string part_file_name(std::string_view written) {
  std::string name;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string_view rest = written.substr(i);
    if (rest.starts_with("%22")) {
      name.push_back('"');
    } else if (rest.starts_with("%0D")) {
      name.push_back('\r');
    } else if (rest.starts_with("%0A")) {
      name.push_back('\n');
    } else {
      // Other percent sequences stay as written, "%41" and the lower-case "%0d" among them; full
      // decoding would change names that really contain them.
      name.push_back(written[i]);
      continue;
    }
    // Skips two characters, and the loop's own step the third: "a%22b" becomes a"b.
    i += 2;
  }
  return name;
}

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

}  // namespace

// Keeps the target as sent beside the decoded path: routing by fixed path uses the decoded one,
// while a product id must be cut out of the raw one.
RecordedRequest SandboxServer::describe(const RequestHead& head) {
  RecordedRequest request;
  request.method = head.method;
  request.target = head.target;
  request.remote_port = head.remote_port;
  const auto question = head.target.find('?');
  const std::string_view raw_path = std::string_view(head.target).substr(0, question);
  request.path = percent_decode(raw_path, false);
  if (question != std::string::npos) {
    request.query = parse_query(std::string_view(head.target).substr(question + 1));
  }
  for (const auto& [name, value] : head.fields) request.headers.emplace(lower_case(name), value);
  return request;
}

// Takes a request whose body has fully arrived, splits a form into its parts and passes everything
// to serve.
Deferred SandboxServer::answer(const RequestHead& head, std::string body) {
  auto arrival = std::make_shared<Arrival>();
  arrival->request = describe(head);
  arrival->request.body_size = body.size();
  if (const auto boundary = form_boundary(head.field("Content-Type"))) {
    auto parts = parse_form(body, *boundary);
    if (!parts) {
      // Returned without serve, so an unreadable form is not recorded, traced, counted in flight
      // or charged to the rate limit.
      Reply unreadable;
      unreadable.status = 400;
      unreadable.body = json_text(detail("The form could not be read."));
      return {std::chrono::milliseconds(0), [unreadable] { return unreadable; }};
    }
    // For a form the size is that of the parts' contents, without boundaries and part headers:
    // parts of 10 and 500 bytes give 510.
    arrival->request.body_size = 0;
    for (const FormPart& part : *parts) {
      arrival->request.parts.push_back(
          {part.name, part_file_name(part.file_name), part.content_type, part.size});
      arrival->request.body_size += part.size;
    }
    arrival->parts = std::move(*parts);
  }
  // Moved unchanged and after parsing, because upload finds the image by the part's offset and
  // size in this string.
  arrival->body = std::move(body);
  return serve(std::move(arrival));
}

// Works in two steps. On arrival, under the lock, it records the request and uses up what its
// script has in store; the returned closure, due after the delay, makes the reply. Scripted
// failures therefore go to requests in order of arrival, whatever their delays.
Deferred SandboxServer::serve(std::shared_ptr<Arrival> arrival) {
  // Shared with the closure, so the request counts as in flight through its delay and until the
  // closure is gone. Made before in_flight is read, so that number includes this request.
  auto visit = std::make_shared<InFlightGauge::Visit>(in_flight_);
  arrival->request.arrived = std::chrono::steady_clock::now();
  arrival->request.in_flight = in_flight_.now();
  const RecordedRequest& request = arrival->request;
  std::size_t index = 0;
  std::chrono::milliseconds delay{0};
  std::optional<Answer> early;
  int trickle_pieces = 0;
  std::chrono::milliseconds trickle_pause{0};
  bool cut = false;
  HostileAnswer hostile;
  {
    std::lock_guard lock(mutex_);
    // Read under the same lock as the push_back, so it is the position of this request's record,
    // which the closure fills in later.
    index = requests_.size();
    if (options_.keep_records) requests_.push_back(request);
    delay = slowdown_;
    // The rate limit comes before the script, so a request answered 429 uses up none of the
    // script's counters. It still waits for the general slowdown.
    if (stopping_) {
      early = Answer::dropped();
    } else if (!rate_limit_.admit(std::chrono::steady_clock::now())) {
      early = Answer(429, json_text(detail("Too many requests; slow down.")), 1);
    } else if (Script* script = script_for(request)) {
      delay += script->delay;
      hostile = script->hostile;
      trickle_pieces = script->trickle_pieces;
      trickle_pause = script->trickle_pause;
      // One counter is spent per request, in this order. With 1 dropped connection, 2 transient
      // failures and 1 cut answer, the first request is dropped, the next two get
      // transient_status, the fourth is cut after its head and the fifth is answered whole.
      if (script->dropped_connections > 0) {
        --script->dropped_connections;
        early = Answer::dropped();
      } else if (script->transient_failures > 0) {
        --script->transient_failures;
        early =
            Answer(script->transient_status,
                   json_text(detail("The service is busy; try again later.")), script->retry_after);
        early->retry_after_text = script->hostile.retry_after_text;
      } else if (script->cut_answers > 0) {
        --script->cut_answers;
        cut = true;
      }
      // A cut leaves early empty, so a scripted status or body can itself be cut. A body without a
      // status goes out as 200.
      if (!early && (script->status || script->body)) {
        early = Answer(script->status.value_or(200),
                       script->body.value_or(json_text(detail("Scripted answer."))));
      }
    }
  }
  return {
      delay, [this, arrival, visit, index, early, trickle_pieces, trickle_pause, cut, hostile]() {
        bool stopping = false;
        {
          // Looked up again because the service may have begun to stop during the delay. The lock
          // is released before answer_for, which takes mutex_ itself.
          std::lock_guard lock(mutex_);
          stopping = stopping_;
        }
        // The service's own answer is worked out now, not on arrival, so it reflects the catalog
        // as it stands after the delay.
        const Answer reply = stopping ? Answer::dropped() : early ? *early : answer_for(*arrival);
        const int status = hostile.status_for(reply.status);

        Reply out;
        out.status = status;
        // HTTP allows no body with a 204.
        out.body = status == 204 ? std::string() : reply.body;
        if (reply.retry_after_text) {
          out.fields.emplace_back("Retry-After", *reply.retry_after_text);
        } else if (reply.retry_after) {
          out.fields.emplace_back("Retry-After", std::to_string(*reply.retry_after));
        }
        if (reply.drop) {
          out.delivery = Reply::Delivery::dropped;
        } else if (trickle_pieces > 0) {
          out.delivery = Reply::Delivery::trickled;
          out.pieces = trickle_pieces;
          out.pause = trickle_pause;
        } else if (cut) {
          out.delivery = Reply::Delivery::cut_after_head;
        }
        // Comes after the delivery is chosen, and before whole and the trace read it, so that both
        // tell what is really sent.
        shape_hostile_reply(hostile, out);
        const bool whole = out.delivery != Reply::Delivery::dropped &&
                           out.delivery != Reply::Delivery::cut_after_head &&
                           out.delivery != Reply::Delivery::endless_interim;

        const RecordedRequest& recorded = arrival->request;
        // The trace callback runs with mutex_ held, which keeps its calls one at a time; it must
        // not call back into methods that take mutex_.
        std::lock_guard lock(mutex_);
        if (options_.keep_records) {
          // Status 0 marks a request that got no whole answer. A trickled one counts as whole.
          requests_[index].status = whole ? status : 0;
          requests_[index].answered = std::chrono::steady_clock::now();
        }
        if (options_.trace) {
          std::string outcome = std::to_string(status);
          if (out.delivery == Reply::Delivery::dropped) outcome = "dropped";
          if (out.delivery == Reply::Delivery::cut_after_head) outcome += " cut";
          if (out.delivery == Reply::Delivery::endless_interim) outcome = "interim";
          options_.trace(recorded.method + " " + recorded.target + " " + outcome);
        }
        return out;
      }};
}

// The caller holds mutex_, and must keep it while using the pointer, since serve counts down
// through it. A script for the path wins over one for the SKU or the product id.
Script* SandboxServer::script_for(const RecordedRequest& request) {
  if (const auto found = path_scripts_.find(request.path); found != path_scripts_.end()) {
    return &found->second;
  }
  if (request.method == "GET" && request.path == PRODUCTS_PATH) {
    if (const auto sku = request.query_value("sku__exact")) {
      if (const auto found = lookup_scripts_.find(*sku); found != lookup_scripts_.end()) {
        return &found->second;
      }
    }
  }
  if (request.method == "PATCH") {
    const std::string raw_path = request.target.substr(0, request.target.find('?'));
    if (const auto id = upload_product_id(raw_path)) {
      if (const auto found = upload_scripts_.find(*id); found != upload_scripts_.end()) {
        return &found->second;
      }
    }
  }
  return nullptr;
}

// Holds mutex_ for the whole answer, so the handlers below rely on it and do not lock. The method
// is checked before the token: a wrong method gets 405 even without one.
SandboxServer::Answer SandboxServer::answer_for(const Arrival& arrival) {
  const RecordedRequest& request = arrival.request;
  std::lock_guard lock(mutex_);
  if (request.path == LOGIN_PATH) {
    if (request.method != "POST") return {405, json_text(detail("Method not allowed."))};
    return sign_in(arrival.body);
  }
  if (request.path == TOKEN_CHECK_PATH) {
    if (request.method != "GET") return {405, json_text(detail("Method not allowed."))};
    return check_token(request);
  }
  if (request.path == PRODUCTS_PATH) {
    if (request.method != "GET") return {405, json_text(detail("Method not allowed."))};
    return lookup(request);
  }
  // The raw path, because in the decoded one an encoded slash in the id would look like a
  // separator.
  const std::string raw_path = request.target.substr(0, request.target.find('?'));
  if (const auto id = upload_product_id(raw_path)) {
    if (request.method != "PATCH") return {405, json_text(detail("Method not allowed."))};
    return upload(arrival, *id);
  }
  return {404, json_text(detail("Not found."))};
}

// The caller holds mutex_. The scheme must match exactly, its case and single space included; all
// that follows is taken as the token.
bool SandboxServer::signed_in(const RecordedRequest& request) const {
  const std::string authorization = request.header("Authorization");
  constexpr std::string_view SCHEME = "Token ";
  if (!std::string_view(authorization).starts_with(SCHEME)) return false;
  return catalog_.token_owner(std::string_view(authorization).substr(SCHEME.size())).has_value();
}

SandboxServer::Answer SandboxServer::sign_in(const std::string& body) {
  // Parses without exceptions: malformed JSON gives a discarded value, which is not an object and
  // so falls through to the 400 below.
  const auto credentials = nlohmann::json::parse(body, nullptr, false);
  if (credentials.is_object()) {
    const auto email = credentials.find("email");
    const auto password = credentials.find("password");
    if (email != credentials.end() && email->is_string() && password != credentials.end() &&
        password->is_string()) {
      if (const auto token =
              catalog_.sign_in(email->get<std::string>(), password->get<std::string>());
          token && sessions_.sign_in(*token)) {
        return {200, json_text({{"token", *token}})};
      }
    }
  }
  // Malformed input, an unknown user, a wrong password and a session that is turned down all end
  // here, with the same answer.
  return {400, json_text({{"non_field_errors", {"Unable to log in with provided credentials."}}})};
}

SandboxServer::Answer SandboxServer::check_token(const RecordedRequest& request) const {
  const std::string authorization = request.header("Authorization");
  constexpr std::string_view SCHEME = "Token ";
  if (std::string_view(authorization).starts_with(SCHEME)) {
    if (const auto owner =
            catalog_.token_owner(std::string_view(authorization).substr(SCHEME.size()))) {
      return {200, json_text({{"email", *owner}})};
    }
  }
  return {401, json_text(detail("Invalid token."))};
}

SandboxServer::Answer SandboxServer::lookup(const RecordedRequest& request) {
  // Two different refusals: 403 for a missing or unknown token, 401 for a known one whose session
  // does not go on.
  if (!signed_in(request)) {
    return {403, json_text(detail("You do not have permission to perform this action."))};
  }
  if (!session_goes_on(request)) return {401, json_text(detail("Invalid token."))};
  const auto sku = request.query_value("sku__exact");
  // Without a sku__exact value, or when the filter is being ignored, the whole catalog is
  // returned.
  nlohmann::json results =
      sku && !ignore_sku_filter_ ? catalog_.products_with_sku(*sku) : catalog_.all_products();
  // Taken before results is moved into the answer.
  const std::size_t count = results.size();
  return {200, json_text({{"count", count}, {"results", std::move(results)}})};
}

SandboxServer::Answer SandboxServer::upload(const Arrival& arrival, const std::string& product_id) {
  const RecordedRequest& request = arrival.request;
  if (!signed_in(request)) {
    return {403, json_text(detail("You do not have permission to perform this action."))};
  }
  if (!session_goes_on(request)) return {401, json_text(detail("Invalid token."))};
  const Product* product = catalog_.product_with_id(product_id);
  if (product == nullptr) return {404, json_text(detail("Not found."))};
  // The first part named "image" is used; further ones are ignored.
  const auto part = std::ranges::find(arrival.parts, "image", &FormPart::name);
  if (part == arrival.parts.end()) {
    return {400, json_text({{"image", {"No file was submitted."}}})};
  }
  // A file of exactly the maximum size still passes.
  if (part->size > ServiceLimits::MAX_IMAGE_BYTES) {
    return {413, json_text({{"image", {"The file is larger than 10 MiB."}}})};
  }

  const std::string file_name = part_file_name(part->file_name);
  // A view into the arrival's body, which outlives this call; the kept image below makes its own
  // copy.
  const std::string_view bytes = std::string_view(arrival.body).substr(part->offset, part->size);
  if (store_) {
    // Stored before it is remembered: if the store throws, the client gets 500 and images_ keeps
    // what it had for this product.
    try {
      store_->store(product_id, file_name, bytes);
    } catch (const std::exception& error) {
      return {500,
              json_text(detail(std::string("The image could not be stored: ") + error.what()))};
    }
  }
  if (options_.keep_records) {
    // A later upload for the same product replaces the earlier image.
    images_[product_id] = {file_name, part->content_type, std::string(bytes)};
  }

  nlohmann::json answer = {{"id", *product->id}, {"sku", product->sku}};
  answer["image"] = "/media/products/" + file_name_safe(product_id) + "/";
  return {200, json_text(answer)};
}

}  // namespace orvelle::sandbox

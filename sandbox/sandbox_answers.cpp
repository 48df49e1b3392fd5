// How the sandbox answers: routing, scripts, and the service's own answers.
#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "sandbox/connections.h"
#include "sandbox/guarded_connection.h"
#include "sandbox/sandbox_paths.h"
#include "sandbox/sandbox_server.h"
#include "sandbox/url_decoding.h"

namespace orvelle::sandbox {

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

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The product id of an upload target "/api/v2/products/<id>/": exactly one
// encoded path segment, decoded.
std::optional<std::string> upload_product_id(std::string_view raw_path) {
  if (!raw_path.starts_with(PRODUCTS_PATH) || !raw_path.ends_with('/')) return std::nullopt;
  const std::string_view segment =
      raw_path.substr(PRODUCTS_PATH.size(), raw_path.size() - PRODUCTS_PATH.size() - 1);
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
      name.push_back(written[i]);
      continue;
    }
    i += 2;
  }
  return name;
}

RecordedRequest describe(const httplib::Request& raw) {
  RecordedRequest request;
  request.method = raw.method;
  request.target = raw.target;
  request.remote_port = raw.remote_port;
  const auto question = raw.target.find('?');
  const std::string_view raw_path = std::string_view(raw.target).substr(0, question);
  request.path = percent_decode(raw_path, false);
  if (question != std::string::npos) {
    request.query = parse_query(std::string_view(raw.target).substr(question + 1));
  }
  for (const auto& [name, value] : raw.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    request.headers.emplace(std::move(lower), value);
  }
  request.body_size = raw.body.size();
  for (const auto& [name, part] : raw.files) {
    request.parts.push_back(
        {part.name, part_file_name(part.filename), part.content_type, part.content.size()});
    request.body_size += part.content.size();
  }
  return request;
}

}  // namespace

void SandboxServer::route() {
  const auto handler = [this](const httplib::Request& raw, httplib::Response& response) {
    const InFlightGauge::Visit visit(in_flight_);
    serve(raw, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", [this](const httplib::Request& raw, httplib::Response& response,
                              const httplib::ContentReader& read_body) {
    const InFlightGauge::Visit visit(in_flight_);
    serve_reading_body(raw, response, read_body);
  });
  server_->Delete(".*", handler);
}

void SandboxServer::serve(const httplib::Request& raw, httplib::Response& response) {
  RecordedRequest request = describe(raw);
  request.arrived = std::chrono::steady_clock::now();
  request.in_flight = in_flight_.now();
  std::size_t index = 0;
  std::chrono::milliseconds delay{0};
  std::optional<Answer> early;
  int trickle_pieces = 0;
  std::chrono::milliseconds trickle_pause{0};
  bool cut = false;
  bool twice = false;
  HostileAnswer hostile;
  {
    std::lock_guard lock(mutex_);
    index = requests_.size();
    if (options_.keep_records) requests_.push_back(request);
    delay = slowdown_;
    if (stopping_) {
      early = Answer::dropped();
    } else if (!rate_limit_.admit(std::chrono::steady_clock::now())) {
      early = Answer(429, json_text(detail("Too many requests; slow down.")), 1);
    } else if (Script* script = script_for(request)) {
      delay += script->delay;
      hostile = script->hostile;
      twice = script->twice;
      trickle_pieces = script->trickle_pieces;
      trickle_pause = script->trickle_pause;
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
      if (!early && (script->status || script->body)) {
        early = Answer(script->status.value_or(200),
                       script->body.value_or(json_text(detail("Scripted answer."))));
      }
    }
  }
  if (!pause(delay)) early = Answer::dropped();
  if (hostile.endless_interim && !early) {
    send_interim_answers_without_end([this] { return pause(std::chrono::milliseconds(0)); });
    early = Answer::dropped();
  }
  const Answer reply = early ? *early : answer(request, raw);
  const int status = hostile.status_for(reply.status);

  if (reply.drop) {
    shut_down_connections(port_, raw.remote_port);
  } else {
    if (twice) {
      if (GuardedConnection* connection = GuardedConnection::current()) {
        connection->answer_twice(std::chrono::milliseconds(10));
      }
    }
    response.status = status;
    if (reply.retry_after_text) {
      response.set_header("Retry-After", *reply.retry_after_text);
    } else if (reply.retry_after) {
      response.set_header("Retry-After", std::to_string(*reply.retry_after));
    }
    if (hostile.shapes_body()) {
      send_hostile_body(hostile, reply.body, response,
                        [this] { return pause(std::chrono::milliseconds(0)); });
    } else if (status == 204) {
      // No content, as the status says.
    } else if (trickle_pieces > 0) {
      trickle(response, reply.body, trickle_pieces, trickle_pause);
    } else if (cut) {
      // The headers, with the body's length, go out before the provider is
      // asked for the body; its refusal closes the connection.
      response.set_content_provider(
          std::max<std::size_t>(reply.body.size(), 1), "application/json",
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else {
      response.set_content(reply.body, "application/json");
    }
  }

  std::lock_guard lock(mutex_);
  if (options_.keep_records) {
    requests_[index].status = reply.drop || cut ? 0 : status;
    requests_[index].answered = std::chrono::steady_clock::now();
  }
  if (options_.trace) {
    const std::string outcome =
        reply.drop ? std::string("dropped") : std::to_string(status) + (cut ? " cut" : "");
    options_.trace(request.method + " " + request.target + " " + outcome);
  }
}

void SandboxServer::trickle(httplib::Response& response, const std::string& body, int pieces,
                            std::chrono::milliseconds pause) {
  const std::size_t piece = body.size() / static_cast<std::size_t>(pieces) + 1;
  response.set_chunked_content_provider(
      "application/json", [this, body, piece, pause](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        if (!this->pause(pause)) return false;
        return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
      });
}

void SandboxServer::serve_reading_body(const httplib::Request& raw, httplib::Response& response,
                                       const httplib::ContentReader& read_body) {
  std::optional<std::size_t> hold_after;
  {
    std::lock_guard lock(mutex_);
    const Script* script = script_for(describe(raw));
    if (script != nullptr) hold_after = script->hold_after_body_bytes;
  }
  httplib::Request whole = raw;
  std::size_t received = 0;
  const auto take = [&](std::string& into, const char* data, std::size_t size) {
    into.append(data, size);
    received += size;
    return !hold_after || received < *hold_after;
  };
  bool complete = false;
  if (raw.is_multipart_form_data()) {
    httplib::MultipartFormDataMap::iterator part = whole.files.end();
    complete = read_body(
        [&](const httplib::MultipartFormData& header) {
          part = whole.files.emplace(header.name, header);
          return true;
        },
        [&](const char* data, std::size_t size) {
          return part != whole.files.end() && take(part->second.content, data, size);
        });
  } else {
    complete =
        read_body([&](const char* data, std::size_t size) { return take(whole.body, data, size); });
  }
  if (hold_after && received >= *hold_after) {
    hold(whole, received);
    return;
  }
  if (!complete) {
    response.status = 400;
    return;
  }
  serve(whole, response);
}

void SandboxServer::hold(const httplib::Request& raw, std::size_t received) {
  RecordedRequest request = describe(raw);
  request.body_size = received;
  {
    std::lock_guard lock(mutex_);
    if (options_.keep_records) requests_.push_back(request);
  }
  // Until the sandbox stops, which wakes every pause.
  pause(std::chrono::hours(24));
  reset_connections(port_, raw.remote_port);
  if (options_.trace) options_.trace(request.method + " " + request.target + " held");
}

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

SandboxServer::Answer SandboxServer::answer(const RecordedRequest& request,
                                            const httplib::Request& raw) {
  std::lock_guard lock(mutex_);
  if (request.path == LOGIN_PATH) {
    if (request.method != "POST") return {405, json_text(detail("Method not allowed."))};
    return sign_in(raw);
  }
  if (request.path == TOKEN_CHECK_PATH) {
    if (request.method != "GET") return {405, json_text(detail("Method not allowed."))};
    return check_token(request);
  }
  if (request.path == PRODUCTS_PATH) {
    if (request.method != "GET") return {405, json_text(detail("Method not allowed."))};
    return lookup(request);
  }
  const std::string raw_path = request.target.substr(0, request.target.find('?'));
  if (const auto id = upload_product_id(raw_path)) {
    if (request.method != "PATCH") return {405, json_text(detail("Method not allowed."))};
    return upload(request, *id, raw);
  }
  return {404, json_text(detail("Not found."))};
}

bool SandboxServer::signed_in(const RecordedRequest& request) const {
  const std::string authorization = request.header("Authorization");
  constexpr std::string_view SCHEME = "Token ";
  if (!std::string_view(authorization).starts_with(SCHEME)) return false;
  return catalog_.token_owner(std::string_view(authorization).substr(SCHEME.size())).has_value();
}

SandboxServer::Answer SandboxServer::sign_in(const httplib::Request& raw) {
  const auto credentials = nlohmann::json::parse(raw.body, nullptr, false);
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
  if (!signed_in(request)) {
    return {403, json_text(detail("You do not have permission to perform this action."))};
  }
  if (!session_goes_on(request)) return {401, json_text(detail("Invalid token."))};
  const auto sku = request.query_value("sku__exact");
  nlohmann::json results =
      sku && !ignore_sku_filter_ ? catalog_.products_with_sku(*sku) : catalog_.all_products();
  const std::size_t count = results.size();
  return {200, json_text({{"count", count}, {"results", std::move(results)}})};
}

SandboxServer::Answer SandboxServer::upload(const RecordedRequest& request,
                                            const std::string& product_id,
                                            const httplib::Request& raw) {
  if (!signed_in(request)) {
    return {403, json_text(detail("You do not have permission to perform this action."))};
  }
  if (!session_goes_on(request)) return {401, json_text(detail("Invalid token."))};
  const Product* product = catalog_.product_with_id(product_id);
  if (product == nullptr) return {404, json_text(detail("Not found."))};
  const auto part = raw.files.find("image");
  if (part == raw.files.end()) return {400, json_text({{"image", {"No file was submitted."}}})};
  if (part->second.content.size() > ServiceLimits::MAX_IMAGE_BYTES) {
    return {413, json_text({{"image", {"The file is larger than 10 MiB."}}})};
  }

  StoredImage image{part_file_name(part->second.filename), part->second.content_type,
                    part->second.content};
  if (store_) {
    try {
      store_->store(product_id, image.file_name, image.bytes);
    } catch (const std::exception& error) {
      return {500,
              json_text(detail(std::string("The image could not be stored: ") + error.what()))};
    }
  }
  if (options_.keep_records) images_[product_id] = std::move(image);

  nlohmann::json answer = {{"id", *product->id}, {"sku", product->sku}};
  answer["image"] = "/media/products/" + file_name_safe(product_id) + "/";
  return {200, json_text(answer)};
}

}  // namespace orvelle::sandbox

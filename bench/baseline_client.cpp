// The floor for a run's CPU per row: per row, the same two requests that
// orvelle makes, on one kept-alive libcurl handle, and nothing else. No
// validation, no JSON, no progress log, no console output.
//
//   orvelle_baseline_client SERVER_URL TOKEN CSV_FILE IMAGE_PREFIX
//
// CSV_FILE is a run benchmark's input: the header sku,image and plain values
// without quotes; the product of data row n has the id n, so the upload
// target is known without reading the lookup's answer. Exits 1 at the first
// request that fails or is not answered with success.
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

size_t append_to_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool perform(CURL* easy, const std::string& what) {
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK && status >= 200 && status <= 299) return true;
  std::fprintf(stderr, "orvelle_baseline_client: %s: %s, HTTP %ld\n", what.c_str(),
               curl_easy_strerror(code), status);
  return false;
}

int run(const std::string& server, const std::string& token, const char* csv_path,
        const std::string& prefix) {
  std::ifstream csv(csv_path);
  std::string line;
  if (!std::getline(csv, line)) {
    std::fprintf(stderr, "orvelle_baseline_client: cannot read %s\n", csv_path);
    return 1;
  }

  CURL* easy = curl_easy_init();
  const std::string authorization = "Authorization: Token " + token;
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, authorization.c_str());
  std::string body;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "orvelle");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_to_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);

  int status = 0;
  for (long id = 1; status == 0 && std::getline(csv, line); ++id) {
    const auto comma = line.find(',');
    const std::string sku = line.substr(0, comma);
    const std::string image = line.substr(comma + 1);

    char* encoded = curl_easy_escape(easy, sku.data(), static_cast<int>(sku.size()));
    const std::string lookup = server + "/api/v2/products/?sku__exact=" + encoded;
    curl_free(encoded);
    body.clear();
    curl_easy_setopt(easy, CURLOPT_URL, lookup.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    if (!perform(easy, lookup)) status = 1;
    if (status != 0) break;

    const std::string upload = server + "/api/v2/products/" + std::to_string(id) + "/";
    const std::string path = prefix + image;
    curl_mime* mime = curl_mime_init(easy);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "image");
    curl_mime_filedata(part, path.c_str());
    curl_mime_filename(part, image.c_str());
    curl_mime_type(part, "image/jpeg");
    body.clear();
    curl_easy_setopt(easy, CURLOPT_URL, upload.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PATCH");
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    if (!perform(easy, upload)) status = 1;
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, nullptr);
    curl_mime_free(mime);
  }

  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: orvelle_baseline_client SERVER_URL TOKEN CSV_FILE IMAGE_PREFIX\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = run(argv[1], argv[2], argv[3], argv[4]);
  curl_global_cleanup();
  return status;
}

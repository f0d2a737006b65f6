#pragma once
// The floor of the send benchmarks: bare libcurl with one kept easy handle (its own connection
// cache), the body into one string.
#include <curl/curl.h>

#include <string>

namespace korvane::bench {

struct BareCurl {
  CURL* easy = curl_easy_init();
  std::string body;
  explicit BareCurl(const std::string& url) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &into_string);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  }
  ~BareCurl() { curl_easy_cleanup(easy); }
  BareCurl(const BareCurl&) = delete;
  BareCurl& operator=(const BareCurl&) = delete;
  long send() {
    body.clear();
    body.shrink_to_fit();
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK) return 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  static std::size_t into_string(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  }
};

}  // namespace korvane::bench

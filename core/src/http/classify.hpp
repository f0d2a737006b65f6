#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::http {

// One failure of the HTTP client to complete an exchange, in the terms the explanation needs.
struct NetworkFailure {
  // What the failing step was doing.
  enum class Category { Builder, Request, Redirect, Status, Body, Decode, Upgrade };
  // The kind of an operating-system I/O error among the causes.
  enum class IoKind { UnexpectedEof, ConnectionRefused, ConnectionReset, Other };

  bool timeout = false;
  bool connect = false;
  Category category = Category::Request;
  // Display texts of the causes below the client's own error, outermost first.
  std::vector<std::string> causes{};
  // The deepest I/O error's kind among the causes, if any.
  std::optional<IoKind> io_kind{};
  // The client's own top-level text (used verbatim where the client's error text is shown).
  std::string message{};
};

// "{kind}: {sentence}", the one-line explanation a user sees for a failed exchange.
std::string classify_network_error(NetworkFailure failure);

// Describes a failed libcurl transfer. `error_buffer` is the transfer's CURLOPT_ERRORBUFFER text,
// `os_errno` its CURLINFO_OS_ERRNO, `head_received` whether a complete response head had arrived.
NetworkFailure failure_from_curl(int curl_code, std::string_view error_buffer, long os_errno,
                                 bool head_received);

}  // namespace korvane::http

/*
 * Turns a pasted curl command line into a collection named "curl-import". parse first undoes CRLF
 * line ends and caret escapes, splits the text into shell-like words (single, double and $'…'
 * quoting, backslash escapes), then breaks short-option clusters into single flags. The word list
 * is cut at each "--next" or "-:"; read_segment fills a Segment from each piece, and finish
 * derives its method, query, headers, cookies and body and appends one request per URL. All
 * segments share one set of used entry paths. Options listed in the tables below but not handled
 * are skipped; any other flag fails the whole import.
 */
#include "import/curl.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

#include "import/bruno.hpp"
#include "text/ascii.hpp"
#include "text/white_space.hpp"

namespace korvane::import::curl {


namespace {

// Short option letters that consume the following word as their value; the remaining string lists
// letters that stand alone. Both only steer word parsing, since most of these options are
// otherwise skipped.
constexpr std::string_view kShortWithValue = "AbCcDdEeFHKmoPQrTtUuwXxYyz";
constexpr std::string_view kShortWithoutValue = "#0123468:BGIJLMNORSVZafghijklnpqsv";

// Long option names, without their dashes, that take a value. Knowing this keeps the value of a
// skipped option, such as the file after "--output", from being read as a URL.
constexpr std::array<std::string_view, 141> kLongWithValue = {
    "abstract-unix-socket", "alt-svc", "aws-sigv4", "cacert", "capath", "cert", "cert-type", "ciphers", "config",
    "connect-timeout", "connect-to", "continue-at", "cookie", "cookie-jar", "create-file-mode", "crlfile", "curves",
    "data", "data-ascii", "data-binary", "data-raw", "data-urlencode", "delegation", "dns-interface", "dns-ipv4-addr",
    "dns-ipv6-addr", "dns-servers", "doh-url", "dump-header", "ech", "egd-file", "engine", "etag-compare", "etag-save",
    "expect100-timeout", "form", "form-string", "ftp-account", "ftp-alternative-to-user", "ftp-method", "ftp-port",
    "ftp-ssl-ccc-mode", "happy-eyeballs-timeout-ms", "haproxy-clientip", "header", "hostpubmd5", "hostpubsha256",
    "hsts", "interface", "ip-tos", "ipfs-gateway", "json", "keepalive-time", "key", "key-type", "krb", "libcurl",
    "limit-rate", "local-port", "login-options", "mail-auth", "mail-from", "mail-rcpt", "max-filesize", "max-redirs",
    "max-time", "netrc-file", "noproxy", "oauth2-bearer", "output", "output-dir", "parallel-max", "pass",
    "pinnedpubkey", "preproxy", "proto", "proto-default", "proto-redir", "proxy", "proxy-cacert", "proxy-capath",
    "proxy-cert", "proxy-cert-type", "proxy-ciphers", "proxy-crlfile", "proxy-header", "proxy-key", "proxy-key-type",
    "proxy-pass", "proxy-pinnedpubkey", "proxy-service-name", "proxy-tls13-ciphers", "proxy-tlsauthtype",
    "proxy-tlspassword", "proxy-tlsuser", "proxy-user", "proxy1.0", "pubkey", "quote", "random-file", "range", "rate",
    "referer", "request", "request-target", "resolve", "retry", "retry-delay", "retry-max-time", "sasl-authzid",
    "service-name", "socks4", "socks4a", "socks5", "socks5-gssapi-service", "socks5-hostname", "speed-limit",
    "speed-time", "ssl-sessions", "stderr", "telnet-option", "tftp-blksize", "time-cond", "tls-max", "tls13-ciphers",
    "tlsauthtype", "tlspassword", "tlsuser", "trace", "trace-ascii", "trace-config", "unix-socket", "upload-file",
    "upload-flags", "url", "url-query", "user", "user-agent", "variable", "vlan-priority", "write-out"};

// Long options without a value. ignored_option also accepts each of them behind a "no-" prefix.
constexpr std::array<std::string_view, 125> kLongWithoutValue = {
    "anyauth", "append", "basic", "ca-native", "cert-status", "compressed", "compressed-ssh", "create-dirs", "crlf",
    "digest", "disable", "disable-eprt", "disable-epsv", "disallow-username-in-url", "doh-cert-status",
    "doh-insecure", "fail", "fail-early", "fail-with-body", "false-start", "form-escape", "ftp-create-dirs",
    "ftp-pasv", "ftp-pret", "ftp-skip-pasv-ip", "ftp-ssl-ccc", "ftp-ssl-control", "get", "globoff",
    "haproxy-protocol", "head", "help", "http0.9", "http1.0", "http1.1", "http2", "http2-prior-knowledge", "http3",
    "http3-only", "ignore-content-length", "include", "insecure", "ipv4", "ipv6", "junk-session-cookies",
    "list-only", "location", "location-trusted", "mail-rcpt-allowfails", "manual", "metalink", "mptcp", "negotiate",
    "netrc", "netrc-optional", "next", "no-alpn", "no-buffer", "no-clobber", "no-keepalive", "no-npn",
    "no-progress-meter", "no-sessionid", "ntlm", "ntlm-wb", "out-null", "parallel", "parallel-immediate",
    "path-as-is", "post301", "post302", "post303", "progress-bar", "proxy-anyauth", "proxy-basic",
    "proxy-ca-native", "proxy-digest", "proxy-http2", "proxy-insecure", "proxy-negotiate", "proxy-ntlm",
    "proxy-ssl-allow-beast", "proxy-ssl-auto-client-cert", "proxy-tlsv1", "proxytunnel", "raw",
    "remote-header-name", "remote-name", "remote-name-all", "remote-time", "remove-on-error", "retry-all-errors",
    "retry-connrefused", "sasl-ir", "show-error", "silent", "skip-existing", "socks5-basic", "socks5-gssapi",
    "socks5-gssapi-nec", "ssl", "ssl-allow-beast", "ssl-auto-client-cert", "ssl-no-revoke", "ssl-reqd",
    "ssl-revoke-best-effort", "sslv2", "sslv3", "styled-output", "suppress-connect-headers", "tcp-fastopen",
    "tcp-nodelay", "tftp-no-options", "tlsv1", "tlsv1.0", "tlsv1.1", "tlsv1.2", "tlsv1.3", "tr-encoding",
    "trace-ids", "trace-time", "use-ascii", "verbose", "version", "xattr"};

// Linear search, which is enough for tables of this size.
template <size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// Every error raised by this import carries the code "import_error".
AppError fail(std::string message) { return AppError::new_("import_error", std::move(message)); }

// The byte length of the UTF-8 sequence that starts with `lead`.
size_t sequence_length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - i);
}

// The text split into its code points (as byte sequences).
std::vector<std::string_view> code_points(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = sequence_length(s, i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// A code point counts as blank when text::trim_white_space leaves nothing of it.
bool is_white_space(std::string_view code_point) { return text::trim_white_space(code_point).empty(); }

// The two-byte form covers codes up to 0x7FF, and the only caller passes at most 0xFF. For
// example, 0xE9 becomes 0xC3 0xA9.
void append_code(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Commands copied from the Windows command prompt escape with carets.
std::string normalize(std::string_view text) {
  // Each CR that directly precedes an LF is dropped; a lone CR is kept.
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  // Carets are treated as escapes only when a caret stands before a quote or a line end. Otherwise
  // a caret in a Unix command survives untouched.
  if (lf.find("^\"") == std::string::npos && lf.find("^\n") == std::string::npos) return lf;
  std::string out;
  out.reserve(lf.size());
  // Each caret is removed and the next character is kept literally, except that caret-newline
  // joins the two lines. For example, ^"a^^b^" becomes "a^b". A caret at the very end is dropped.
  for (size_t i = 0; i < lf.size(); ++i) {
    if (lf[i] != '^') {
      out += lf[i];
      continue;
    }
    if (i + 1 < lf.size()) {
      ++i;
      if (lf[i] != '\n') out += lf[i];
    }
  }
  return out;
}

// A word made only of empty quotes such as '' adds no word, because an empty word is never pushed.
std::expected<std::vector<std::string>, AppError> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool single = false;
  bool dbl = false;
  const auto unterminated = [] { return std::unexpected(fail("unterminated quote in curl command")); };
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    // Outside quotes, a blank code point ends the current word, and runs of blanks produce no
    // empty words.
    if (!single && !dbl) {
      const size_t n = sequence_length(s, i);
      if (is_white_space(s.substr(i, n))) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
        i += n;
        continue;
      }
    }
    // Quote characters toggle the quoting state and are never copied into the word. A single quote
    // inside double quotes, or the reverse, is ordinary text.
    if (c == '\'' && !dbl) {
      single = !single;
      ++i;
    } else if (c == '"' && !single) {
      dbl = !dbl;
      ++i;
    } else if (c == '\\' && !single) {
      if (i + 1 >= s.size()) {
        ++i;  // a backslash at the very end is dropped
      } else if (s[i + 1] == '\n') {
        i += 2;
      } else {
        const size_t n = sequence_length(s, i + 1);
        word += s.substr(i + 1, n);
        i += 1 + n;
      }
    } else if (c == '$' && !single && !dbl && i + 1 < s.size() && s[i + 1] == '\'') {
      // ANSI-C quoting: $'…' with backslash escapes.
      i += 2;
      bool closed = false;
      while (i < s.size()) {
        const char a = s[i];
        if (a == '\'') {
          closed = true;
          ++i;
          break;
        }
        if (a != '\\') {
          word += a;
          ++i;
          continue;
        }
        // A backslash as the last character inside $'…' leaves the quote open, so it is an error.
        if (i + 1 >= s.size()) return unterminated();
        const char e = s[i + 1];
        i += 2;
        switch (e) {
          case '0': word += '\0'; break;
          case 'a': word += '\a'; break;
          case 'b': word += '\b'; break;
          case 'e':
          case 'E': word += '\x1b'; break;
          case 'f': word += '\f'; break;
          case 'n': word += '\n'; break;
          case 'r': word += '\r'; break;
          case 't': word += '\t'; break;
          case 'v': word += '\v'; break;
          // \x reads one or two hex digits. For example, \x41 adds 'A'. Without a digit, as in
          // \xZ, the literal "\x" is kept and Z is read as plain text.
          case 'x': {
            int code = i < s.size() ? text::ascii_hex_value(s[i]) : -1;
            if (code < 0) {
              word += "\\x";
              break;
            }
            ++i;
            if (i < s.size() && text::ascii_hex_value(s[i]) >= 0) {
              code = code * 16 + text::ascii_hex_value(s[i]);
              ++i;
            }
            append_code(word, static_cast<unsigned>(code));
            break;
          }
          // Any other escaped code point is kept without its backslash, so \q yields q. Here i
          // already points past the escape's first byte, which is why only n - 1 more bytes are
          // skipped.
          default: {
            const size_t n = sequence_length(s, i - 1);
            word += s.substr(i - 1, n);
            i += n - 1;
          }
        }
      }
      if (!closed) return unterminated();
    } else {
      // A whole code point: a continuation byte on its own could read as a blank (U+00A0).
      const size_t n = sequence_length(s, i);
      word += s.substr(i, n);
      i += n;
    }
  }
  // Any quote still open when the text ends fails the whole command.
  if (single || dbl) return unterminated();
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The letter is a one-code-point string; a multi-byte letter is never found in the tables.
bool short_takes_value(std::string_view letter) {
  return letter.size() == 1 && kShortWithValue.find(letter[0]) != std::string_view::npos;
}
bool short_known(std::string_view letter) {
  return letter.size() == 1 && (kShortWithValue.find(letter[0]) != std::string_view::npos ||
                                kShortWithoutValue.find(letter[0]) != std::string_view::npos);
}

// Breaks a cluster such as "-sSL" into "-s", "-S", "-L". A letter that takes a value ends the
// cluster: "-XPOST" gives "-X" and "POST", and "-sH" leaves the following word as the value of -H.
// A word consumed as a value is passed through untouched even when it starts with "-", so in "-d
// -x" the "-x" stays data.
std::vector<std::string> expand_clusters(std::vector<std::string> words) {
  std::vector<std::string> out;
  bool value_next = false;
  for (auto& w : words) {
    if (value_next) {
      out.push_back(std::move(w));
      value_next = false;
      continue;
    }
    const auto points = code_points(w);
    // At least three code points are needed, meaning a dash plus two or more letters. A single
    // flag like "-d" goes to the branch below instead.
    if (w.starts_with('-') && !w.starts_with("--") && points.size() >= 3) {
      // offset tracks the byte position just past the current letter. For "-XPOST", after 'X' it
      // is 2, so substr(2) is "POST".
      size_t offset = 1;
      for (size_t k = 1; k < points.size(); ++k) {
        out.push_back("-" + std::string(points[k]));
        offset += points[k].size();
        if (short_takes_value(points[k])) {
          if (offset < w.size()) out.push_back(w.substr(offset));
          else value_next = true;
          break;
        }
      }
      continue;
    }
    // For a long flag or a lone short flag, this records whether the next word is its value so the
    // next pass copies it unchanged.
    if (w.starts_with("--")) {
      value_next = listed(kLongWithValue, std::string_view(w).substr(2));
    } else if (w.starts_with('-') && points.size() == 2) {
      value_next = short_takes_value(points[1]);
    } else {
      value_next = false;
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Clusters are already expanded here, so only "--name" or a dash plus exactly one letter can take
// a value.
bool takes_value(std::string_view word) {
  if (word.starts_with("--")) return listed(kLongWithValue, word.substr(2));
  const auto points = code_points(word);
  return word.starts_with('-') && points.size() == 2 && short_takes_value(points[1]);
}

bool ignored_option(std::string_view word) {
  if (word.starts_with("--")) {
    const std::string_view name = word.substr(2);
    if (listed(kLongWithValue, name) || listed(kLongWithoutValue, name)) return true;
    // For example, "--no-compressed" is accepted because "compressed" is a valueless option.
    // "--no-data" is not, because "data" takes a value.
    return name.size() > 3 && name.starts_with("no-") && listed(kLongWithoutValue, name.substr(3));
  }
  const auto points = code_points(word);
  return word.starts_with('-') && points.size() == 2 && short_known(points[1]);
}

// One -d style argument. urlencode marks a --data-urlencode argument, whose encoding is applied
// only when the body is built.
struct DataPart {
  std::string text;
  bool urlencode = false;

  // Name and value pairs for -G, nothing decoded.
  std::vector<std::pair<std::string, std::string>> pairs() const {
    std::vector<std::pair<std::string, std::string>> out;
    const auto cut = [&](std::string_view piece) {
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) out.emplace_back(std::string(piece), "");
      else out.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    };
    if (urlencode) {
      cut(text);
      return out;
    }
    size_t start = 0;
    while (start <= text.size()) {
      size_t amp = text.find('&', start);
      if (amp == std::string::npos) amp = text.size();
      cut(std::string_view(text).substr(start, amp - start));
      start = amp + 1;
    }
    return out;
  }

  // Handles the three --data-urlencode shapes. "content" is encoded whole, "=content" is encoded
  // without its '=', and "name=content" keeps the name while encoding only the content.
  std::string body_text() const {
    if (!urlencode) return text;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return percent_encode(text);
    if (eq == 0) return percent_encode(std::string_view(text).substr(1));
    return text.substr(0, eq) + "=" + percent_encode(std::string_view(text).substr(eq + 1));
  }
};

// Everything gathered from one command segment. read_segment fills it and finish turns it into
// requests. get, head, upload and json record -G, -I, -T and --json for method and header choice.
struct Segment {
  std::vector<std::string> urls;
  std::optional<model::Method> method;
  model::TextMap headers;
  model::TextMap params;
  std::optional<model::Auth> auth;
  std::vector<DataPart> data;
  std::vector<model::FormDataPart> form;
  std::vector<std::string> cookies;
  std::vector<std::string> warnings;
  bool get = false;
  bool head = false;
  bool upload = false;
  bool json = false;
};

// With file_check set, a data argument that names a file is replaced by a warning. For plain data
// that means a leading '@'. For urlencode it means an '@' with no '=', so "a@b" is warned about
// while "a=@b" is sent as text. --data-raw skips the check, keeping a leading '@' literal.
void push_data(Segment& s, const std::string& arg, bool urlencode, bool file_check) {
  if (file_check) {
    const bool file = urlencode ? arg.find('=') == std::string::npos && arg.find('@') != std::string::npos
                                : arg.starts_with('@');
    if (file) {
      s.warnings.push_back("data from file '" + arg + "' is not supported; paste its content");
      return;
    }
  }
  s.data.push_back(DataPart{arg, urlencode});
}

// Strips every leading and every trailing double quote, not only a matched pair.
std::string_view trim_quotes(std::string_view s) {
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  return s;
}

// Parses "name=value;attr=…". With attributes off (--form-string), everything after the first '='
// is the value verbatim, including ';', '@' and '<'. Without '=', only the name is set. For
// example, "file=@a.png;type=image/png" gives a File part with value "a.png" and content type
// image/png. Only the first "type=" attribute is read; other attributes are dropped.
model::FormDataPart form_part(std::string_view arg, bool attributes) {
  model::FormDataPart part;
  const size_t eq = arg.find('=');
  if (eq == std::string_view::npos) {
    part.name = std::string(text::trim_white_space(arg));
    return part;
  }
  part.name = std::string(text::trim_white_space(arg.substr(0, eq)));
  const std::string_view rest = arg.substr(eq + 1);
  if (!attributes) {
    part.value = std::string(rest);
    return part;
  }
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t semi = rest.find(';', start);
    if (semi == std::string_view::npos) semi = rest.size();
    pieces.push_back(rest.substr(start, semi - start));
    start = semi + 1;
  }
  const std::string_view value = trim_quotes(text::trim_white_space(pieces[0]));
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view attr = text::trim_white_space(pieces[i]);
    if (attr.starts_with("type=")) {
      part.content_type = std::string(trim_quotes(attr.substr(5)));
      break;
    }
  }
  if (value.starts_with('@') || value.starts_with('<')) {
    part.kind = model::FormDataKind::File;
    part.value = std::string(value.substr(1));
  } else {
    part.value = std::string(value);
  }
  return part;
}

// Header files ("@…") are skipped silently. "Name: value" is stored, but a header with an empty
// value after the colon is not added. "Name;" stores the name with an empty value. Anything else
// is an error that aborts the import.
std::expected<void, AppError> header(Segment& s, std::string_view arg) {
  const std::string_view v = text::trim_white_space(arg);
  if (v.starts_with('@')) return {};
  const size_t colon = v.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view value = text::trim_white_space(v.substr(colon + 1));
    if (!value.empty()) s.headers[std::string(text::trim_white_space(v.substr(0, colon)))] = std::string(value);
    return {};
  }
  if (v.ends_with(';')) {
    s.headers[std::string(text::trim_white_space(v.substr(0, v.size() - 1)))] = "";
    return {};
  }
  return std::unexpected(fail("invalid header '" + std::string(v) + "' (expected 'Name: value')"));
}

bool has_header_any_case(const model::TextMap& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return text::ascii_iequals(h.first, name); });
}

// A word not starting with '-', or exactly "-", is a URL. A flag that takes a value consumes the
// next word, and a missing value is an error. For -X and for -u or --oauth2-bearer, the last
// occurrence wins because each assignment replaces the previous one.
std::expected<void, AppError> read_segment(std::span<const std::string> words, Segment& s) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!w.starts_with('-') || w == "-") {
      s.urls.push_back(w);
      continue;
    }
    std::string value;
    if (takes_value(w)) {
      if (i + 1 >= words.size()) return std::unexpected(fail("flag '" + w + "' requires a value"));
      value = words[++i];
    }
    if (w == "-X" || w == "--request") {
      auto m = parse_method(value);
      if (!m) return std::unexpected(m.error());
      s.method = *m;
    } else if (w == "--url") {
      s.urls.push_back(value);
    } else if (w == "-H" || w == "--header") {
      if (auto r = header(s, value); !r) return r;
    } else if (w == "-d" || w == "--data" || w == "--data-ascii" || w == "--data-binary") {
      push_data(s, value, false, true);
    } else if (w == "--data-raw") {
      push_data(s, value, false, false);
    } else if (w == "--data-urlencode") {
      push_data(s, value, true, true);
    } else if (w == "--json") {
      s.json = true;
      push_data(s, value, false, true);
    } else if (w == "-F" || w == "--form") {
      s.form.push_back(form_part(value, true));
    } else if (w == "--form-string") {
      s.form.push_back(form_part(value, false));
    } else if (w == "-u" || w == "--user") {
      // Splits at the first colon, so a password may contain colons. Without a colon, the password
      // is empty.
      const size_t colon = value.find(':');
      s.auth = colon == std::string::npos ? model::Auth{model::Auth::Basic{value, ""}}
                                          : model::Auth{model::Auth::Basic{value.substr(0, colon), value.substr(colon + 1)}};
    } else if (w == "--oauth2-bearer") {
      s.auth = model::Auth{model::Auth::Bearer{value}};
    } else if (w == "-b" || w == "--cookie") {
      // An argument holding '=' is taken as inline cookies. Anything else is treated as a cookie
      // file name and only produces a warning.
      if (value.find('=') != std::string::npos) s.cookies.push_back(value);
      else s.warnings.push_back("cookie file '" + value + "' was not imported");
    } else if (w == "-A" || w == "--user-agent") {
      s.headers["User-Agent"] = value;
    } else if (w == "-e" || w == "--referer") {
      // Everything from the first ';' on is dropped before trimming.
      s.headers["Referer"] = std::string(text::trim_white_space(std::string_view(value).substr(0, value.find(';'))));
    } else if (w == "--url-query") {
      std::string_view q = value;
      // A leading '+' is removed, and the rest is stored as written, without any encoding.
      if (q.starts_with('+')) q.remove_prefix(1);
      const size_t eq = q.find('=');
      if (eq == std::string_view::npos) s.params[std::string(q)] = "";
      else s.params[std::string(q.substr(0, eq))] = std::string(q.substr(eq + 1));
    } else if (w == "-G" || w == "--get") {
      s.get = true;
    } else if (w == "-I" || w == "--head") {
      s.head = true;
    } else if (w == "-T" || w == "--upload-file") {
      s.upload = true;
      // -T only makes the implied method PUT; no body is attached.
      s.warnings.push_back("upload of '" + value + "' (-T) is not supported; body left empty");
    } else if (!ignored_option(w)) {
      return std::unexpected(fail("unsupported curl flag '" + w + "'"));
    }
  }
  return {};
}

model::Request assemble(const std::string& url, model::Method method, const std::string& notes,
                        const model::TextMap& headers, const std::optional<model::Auth>& auth,
                        const model::TextMap& params, const std::optional<text::Value>& body, model::BodyMode mode,
                        const std::vector<model::FormDataPart>& form) {
  model::Request r;
  // The request name is the method name, a space and the URL.
  r.name = std::string(model::request::method_name(method)) + " " + url;
  r.notes = notes;
  r.method = method;
  r.url = url;
  r.headers = headers;
  r.auth = auth;
  r.params = params;
  r.body = body;
  r.body_mode = mode;
  r.form_data = form;
  return r;
}

std::expected<void, AppError> finish(Segment& s, std::set<std::string>& used, std::vector<ImportEntry>& out) {
  using model::Method;
  if (s.urls.empty()) return std::unexpected(fail("curl command without URL"));
  // Precedence runs -I (HEAD), then -T (PUT), then data (GET with -G, otherwise POST), then a form
  // without -G (POST), otherwise GET. An explicit -X overrides all of these. For example, "-d a=1
  // -G" gives GET with the query a=1.
  Method implied = Method::GET;
  if (s.head) implied = Method::HEAD;
  else if (s.upload) implied = Method::PUT;
  else if (!s.data.empty()) implied = s.get ? Method::GET : Method::POST;
  else if (!s.form.empty() && !s.get) implied = Method::POST;
  const Method method = s.method.value_or(implied);

  // With -G, the data parts become query parameters, skipping empty names. The condition on the
  // body further down then keeps them out of the body.
  if (s.get) {
    for (const auto& part : s.data) {
      for (auto& [name, value] : part.pairs()) {
        if (!name.empty()) s.params[name] = value;
      }
    }
  }
  if (s.json) {
    // Header names are case-insensitive: a Content-Type or Accept in any case is the one to keep.
    if (!has_header_any_case(s.headers, "Content-Type")) s.headers["Content-Type"] = "application/json";
    if (!has_header_any_case(s.headers, "Accept")) s.headers["Accept"] = "application/json";
  }
  // Cookies are joined with "; ". They are added to a header named exactly "Cookie" when one
  // exists, or else they create it.
  if (!s.cookies.empty()) {
    std::string joined;
    for (size_t i = 0; i < s.cookies.size(); ++i) joined += (i ? "; " : "") + s.cookies[i];
    if (auto it = s.headers.find("Cookie"); it != s.headers.end()) it->second += "; " + joined;
    else s.headers["Cookie"] = joined;
  }
  std::optional<text::Value> body;
  model::BodyMode mode = model::BodyMode::Auto;
  // A form outranks data, so when both are given the data is not used as a body. Form parts travel
  // in form_data while body stays empty.
  if (!s.form.empty()) {
    mode = model::BodyMode::Formdata;
  } else if (!s.data.empty() && !s.get) {
    std::string joined;
    // Parts are joined with '&', so "-d a=1 -d b=2" gives "a=1&b=2".
    for (size_t i = 0; i < s.data.size(); ++i) joined += (i ? "&" : "") + s.data[i].body_text();
    body = text::Value::of_string(std::move(joined));
    mode = model::BodyMode::Raw;
  }
  std::string notes;
  // Warnings become notes, one per line.
  for (const auto& w : s.warnings) bruno::note(notes, w);

  // Each URL of the segment gets the same method, headers, body and notes. The one `used` set is
  // passed for every URL of every segment.
  for (const auto& url : s.urls) {
    model::Request r = assemble(url, method, notes, s.headers, s.auth, s.params, body, mode, s.form);
    std::string path = entry_path(used, "", r.name);
    out.push_back(ImportEntry{std::move(path), std::move(r)});
  }
  return {};
}

}  // namespace

// Public wrapper that applies text::percent_encode_reserved.
std::string percent_encode(std::string_view text) { return text::percent_encode_reserved(text); }

std::expected<ImportedCollection, AppError> parse(std::string_view text) {
  auto words = split_words(normalize(text));
  if (!words) return std::unexpected(std::move(words.error()));
  const auto expanded = expand_clusters(std::move(*words));
  // The first word must be exactly "curl" after splitting; any other first word, or an empty
  // command, is rejected.
  if (expanded.empty() || expanded[0] != "curl") return std::unexpected(fail("curl command must start with 'curl'"));

  ImportedCollection out;
  out.name = "curl-import";
  std::set<std::string> used;
  // Segments are cut at "--next" or "-:". A separator at the very end leaves an empty last
  // segment, which fails with "curl command without URL".
  size_t start = 1;
  while (true) {
    size_t end = start;
    while (end < expanded.size() && expanded[end] != "--next" && expanded[end] != "-:") ++end;
    Segment segment;
    // The span covers the words from start up to the separator, excluding the separator itself.
    const std::span<const std::string> words_of(expanded.data() + start, end - start);
    // An error in any segment discards the requests already built for earlier segments.
    if (auto r = read_segment(words_of, segment); !r) return std::unexpected(std::move(r.error()));
    if (auto r = finish(segment, used, out.requests); !r) return std::unexpected(std::move(r.error()));
    if (end >= expanded.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace korvane::import::curl

#pragma once

#include <string>
#include <string_view>

// The proxy that --proxy names, which every request of the client goes
// through: an HTTP proxy (plain, or reached over TLS) or a SOCKS5 one.
namespace orvelle::service {

// The proxy's address as libcurl is to get it: the scheme written in lower
// case, and "http://" in front of a text that has none, as a proxy is
// usually given ("proxy.example:3128"). Credentials stay in it: libcurl
// sends them to the proxy only.
std::string proxy_url_for(std::string_view proxy_text);

// Why a proxy text names no proxy this client can go through, or empty when
// it is fine: a space or a control character, a scheme other than http,
// https, socks5 and socks5h (socks5h: the proxy resolves the server's
// name), https where this libcurl cannot speak TLS to a proxy, an address
// that libcurl cannot read (no host, a port that is no number), or a path,
// query or fragment, which a proxy has no use for. A message that quotes
// the text shows its password as "***".
std::string proxy_text_problem(std::string_view proxy_text);

}  // namespace orvelle::service

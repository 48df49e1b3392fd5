/*
 * Starts proxies and a sandbox service on loopback, runs the command against them as a child
 * process, and checks both ends: the status and text of the run, and what the service and the HTTP
 * proxies received. Each test first skips itself when the program for its kind of proxy is
 * missing. Plain requests are traced by the Via header the service sees, tunnels by the CONNECT
 * lines the proxy sees. The expected totals come from one request per run plus two per row, and
 * passwords may appear in a run's output only as ***.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/proxy_process.h"
#include "support/sandbox_run.h"
#include "support/tls_certificate.h"

// Runs through --proxy, with real proxies on loopback: plain HTTP forwarded
// by the proxy, HTTPS tunnelled with CONNECT, a proxy reached over TLS, and
// SOCKS5. A proxy that the environment names is never used, with or
// without --proxy.
namespace orvelle::test_support {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

const std::vector<std::string> SKUS = {"A-1", "B-2", "C-3"};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test's body,
// ahead of the first ProxyProcess; in a helper it would end only the helper. The caller's
// semicolon completes the statement.
#define SKIP_WITHOUT_PROXY(kind)                                                         \
  if (const std::string missing = ProxyProcess::missing_program(kind); !missing.empty()) \
  GTEST_SKIP() << missing << " is not installed (scripts/install-deps installs it)"

// The command line run with every variable that names a proxy for libcurl
// set to proxy_url, and the ones that would exempt a host from a proxy set
// to every host.
std::vector<std::string> with_proxy_environment(const std::string& proxy_url,
                                                const std::vector<std::string>& command) {
  // env sets the variables for the command alone; the environment of the test process, which later
  // tests share, stays unchanged.
  std::vector<std::string> argv = {"/usr/bin/env"};
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    argv.push_back(std::string(name) + "=" + proxy_url);
  }
  // A run that let these override --proxy would go straight to the service, and its requests would
  // arrive without the Via name the test expects.
  argv.insert(argv.end(), {"no_proxy=*", "NO_PROXY=*"});
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// For every request the service received, the name of the proxy that its
// Via header names ("1.1 NAME (tinyproxy/…)"); "" for a request without one.
std::vector<std::string> via_proxies(const sandbox::SandboxServer& service) {
  std::vector<std::string> names;
  for (const auto& request : service.requests()) {
    const std::string via = request.header("via");
    // "1.1 given-proxy (tinyproxy/…)" loses its first four characters, then everything from the
    // next space on, which leaves "given-proxy". With no space to find, the whole rest is kept, so
    // an empty header stays empty.
    const std::string name = via.starts_with("1.1 ") ? via.substr(4) : via;
    names.push_back(name.substr(0, name.find(' ')));
  }
  return names;
}

ProxyProcess::Options proxy_options(ProxyProcess::Kind kind, std::string name,
                                    std::string user = {}, std::string password = {}) {
  ProxyProcess::Options options;
  options.kind = kind;
  options.name = std::move(name);
  options.user = std::move(user);
  options.password = std::move(password);
  return options;
}

std::string with_credentials(const std::string& url, const std::string& credentials) {
  const auto host = url.find("://") + 3;
  return url.substr(0, host) + credentials + "@" + url.substr(host);
}

TEST(Proxy, PlainRequestsGoThroughTheProxyGivenAndNeverThroughTheEnvironments) {
  SKIP_WITHOUT_PROXY(ProxyProcess::Kind::http);
  ProxyProcess given(proxy_options(ProxyProcess::Kind::http, "given-proxy", "me", "proxy-secret"));
  ProxyProcess environment(proxy_options(ProxyProcess::Kind::http, "environment-proxy"));
  const std::string address = with_credentials(given.url(), "me:proxy-secret");
  struct Case {
    std::vector<std::string> args;
    std::string via;  // the proxy every request came through
  };
  // The two proxies outlive the loop, so their recorded requests add up over the three runs, while
  // each run gets a service and a folder of its own.
  for (const Case& c : {Case{{}, ""}, Case{{"--proxy", address}, "given-proxy"},
                        Case{{"--proxy", address, "--jobs", "4"}, "given-proxy"}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    SandboxRun run;
    run.add_rows(SKUS);
    const auto result = run_process(with_proxy_environment(environment.url(), run.command(c.args)),
                                    "", run.dir().path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Rows side by side are logged as they are acknowledged.
    EXPECT_THAT(run.logged_skus().value_or(std::vector<std::string>{}),
                UnorderedElementsAreArray(SKUS));
    // One request for the run, then a lookup and an upload per row: 1 + 2 * 3 = 7. The count also
    // gives the next check its force, since Each holds for an empty list too.
    EXPECT_EQ(run.service().request_count(), 1 + 2 * SKUS.size());
    EXPECT_THAT(via_proxies(run.service()), Each(c.via));
    std::string banner = run.banner();
    // Four arguments mark the case with --jobs. This line goes in before the proxy's: both are
    // inserted right above the closing rule, so the later one ends up below.
    if (c.args.size() == 4) banner.insert(banner.find("\n=") + 1, "\tJobs                 4\n");
    if (!c.args.empty()) {
      // The last line before the closing rule.
      banner.insert(banner.find("\n=") + 1,
                    "\tProxy                " + with_credentials(given.url(), "me:***") + "\n");
    }
    EXPECT_THAT(result.out, StartsWith(banner));
    for (const std::string& text : {result.out, result.err, run.log_text()}) {
      EXPECT_THAT(text, Not(HasSubstr("proxy-secret")));
    }
  }
  EXPECT_EQ(environment.requests(), std::vector<std::string>{});
  // Two of the three runs name this proxy, which makes 2 * 7 = 14 requests.
  EXPECT_EQ(given.requests().size(), 2 * (1 + 2 * SKUS.size()));
  // A plain request sent to a proxy carries the full URL in its request line; a CONNECT would show
  // only host and port.
  EXPECT_THAT(given.requests(), Each(HasSubstr(" http://127.0.0.1:")));
}

// The sandbox over HTTPS, its certificate signed by a private authority.
struct HttpsService {
  // The order of the members matters: run's initializer writes the certificates into the folder
  // and reads authority, so both must be declared before it. Destruction goes the other way round,
  // so the folder is removed only after run is gone.
  TempDir certificates;
  std::string authority = (certificates / "ca.pem").string();
  SandboxRun run{[this] {
    write_certificate_of_private_authority(authority, certificates / "cert.pem",
                                           certificates / "key.pem");
    sandbox::SandboxOptions options;
    options.tls_certificate = certificates / "cert.pem";
    options.tls_private_key = certificates / "key.pem";
    return options;
  }()};
};

TEST(Proxy, HttpsGoesThroughATunnelThatTheProxyOpensWithConnect) {
  SKIP_WITHOUT_PROXY(ProxyProcess::Kind::http);
  ProxyProcess given(proxy_options(ProxyProcess::Kind::http, "given-proxy"));
  ProxyProcess environment(proxy_options(ProxyProcess::Kind::http, "environment-proxy"));
  HttpsService https;
  SandboxRun& run = https.run;
  run.add_rows(SKUS);

  const auto result = run_process(
      with_proxy_environment(environment.url(),
                             run.command({"--proxy", given.url(), "--cacert", https.authority})),
      "", run.dir().path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(run.logged_skus(), SKUS);
  // Through a tunnel the proxy sees no request, and adds nothing to one.
  EXPECT_EQ(run.service().request_count(), 1 + 2 * SKUS.size());
  EXPECT_THAT(via_proxies(run.service()), Each(""));
  const auto tunnels = given.requests();
  // Requests can share a connection, so the number of tunnels is not fixed. At least one is
  // required, or the Each below would hold for an empty list.
  EXPECT_FALSE(tunnels.empty());
  EXPECT_THAT(tunnels,
              Each("CONNECT 127.0.0.1:" + std::to_string(run.service().port()) + " HTTP/1.1"));
  EXPECT_EQ(environment.requests(), std::vector<std::string>{});
}

// --cacert holds for every peer that shows a certificate: here the proxy's
// comes from another private authority than the service's.
TEST(Proxy, AProxyReachedOverTlsIsHeldToTheAuthoritiesOfCacert) {
  SKIP_WITHOUT_PROXY(ProxyProcess::Kind::https);
  TempDir certificates;
  write_certificate_of_private_authority(certificates / "proxy-ca.pem",
                                         certificates / "proxy-cert.pem",
                                         certificates / "proxy-key.pem");
  ProxyProcess::Options options = proxy_options(ProxyProcess::Kind::https, "tls-proxy");
  options.tls_certificate = certificates / "proxy-cert.pem";
  options.tls_private_key = certificates / "proxy-key.pem";
  ProxyProcess proxy(options);
  HttpsService https;
  SandboxRun& run = https.run;
  run.add_rows(SKUS);
  // A PEM file may hold several certificates one after the other, so joining the two files makes
  // one bundle that vouches for both the service and the proxy.
  const auto both = certificates.write(
      "both.pem", TempDir::read(https.authority) + TempDir::read(certificates / "proxy-ca.pem"));

  // Only the service's authority is given here, so the proxy's certificate fails the check. That
  // handshake comes before any CONNECT, which is why the service must have seen no request.
  const auto refused = run.run({"--proxy", proxy.url(), "--cacert", https.authority});
  EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
  EXPECT_THAT(refused.out, HasSubstr("certificate"));
  EXPECT_EQ(run.service().request_count(), 0u);

  const auto trusted = run.run({"--proxy", proxy.url(), "--cacert", both.string()});
  EXPECT_EQ(trusted.status, 0) << trusted.out << trusted.err;
  EXPECT_THAT(trusted.out, HasSubstr("\tProxy                " + proxy.url() + "\n"));
  EXPECT_EQ(run.logged_skus(), SKUS);
  EXPECT_THAT(proxy.requests(), Each(StartsWith("CONNECT 127.0.0.1:")));
}

TEST(Proxy, Socks5CarriesTheRunWhenItsAddressHoldsTheRightCredentials) {
  SKIP_WITHOUT_PROXY(ProxyProcess::Kind::socks5);
  ProxyProcess proxy(proxy_options(ProxyProcess::Kind::socks5, "", "me", "socks-secret"));
  struct Case {
    std::string scheme;
    std::string password;
    int status;
  };
  for (const Case& c : {Case{"socks5h", "socks-secret", 0}, Case{"socks5", "socks-secret", 0},
                        Case{"socks5h", "bad-secret", 3}}) {
    SCOPED_TRACE(c.scheme + " with " + c.password);
    SandboxRun run;
    run.add_rows(SKUS);
    std::string address = with_credentials(proxy.url(), "me:" + c.password);
    address.replace(0, address.find("://"), c.scheme);
    const auto result = run.run({"--proxy", address});
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_THAT(result.out,
                HasSubstr("\tProxy                " + c.scheme +
                          "://me:***@127.0.0.1:" + std::to_string(proxy.port()) + "\n"));
    if (c.status == 0) {
      EXPECT_EQ(run.logged_skus(), SKUS);
    } else {
      // Status 3 also stands for a service that cannot be reached; the word SOCKS ties the failure
      // to the proxy, and the zero count shows that nothing got past it.
      EXPECT_THAT(result.out, HasSubstr("SOCKS"));
      EXPECT_EQ(run.service().request_count(), 0u);
    }
    // The password of the case is looked for, so a rejected one must stay out of the error
    // messages just as the right one must.
    for (const std::string& text : {result.out, result.err}) {
      EXPECT_THAT(text, Not(HasSubstr(c.password)));
    }
  }
}

}  // namespace
}  // namespace orvelle::test_support

/*
 * Builds the shared mbedTLS state behind TlsCredentials from files. The first failure becomes text
 * in TlsLoad.error, and dates outside the certificate's validity become warnings. Load for the
 * server and LoadClient for the agent's own connections each create a fresh State and run fixed
 * steps in order: prepare the library and seed the generator, parse the certificates and key, then
 * fill the one ssl configuration. Any failed step returns the TlsLoad without credentials, and the
 * partly built object is freed with its shared_ptr. After that, only Config and
 * AsksForClientCertificate read the state.
 */
#include "tls/tls_credentials.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstdio>

#include "platform/files.h"
#include "tls/library_compat.h"
#include "tls/library_error.h"

// Handshakes run on several threads and share the key and the random
// generator: the library must lock them.
#if !defined(MBEDTLS_THREADING_C)
#error "mbedtls must be built with MBEDTLS_THREADING_C"
#endif

namespace tls {
namespace {

// The file's bytes with a terminating NUL, as the PEM parsers want them.
bool ReadPem(const std::wstring& path, std::string& bytes, std::wstring& error) {
  // Fails with a message naming the path when the file cannot be read as a regular file.
  if (!platform::ReadWholeRegularFile(path, bytes)) {
    error = L"cannot read " + path;
    return false;
  }
  // The NUL is counted in the size passed to the parsers, because mbedTLS recognises PEM input
  // only when it ends with a NUL.
  bytes.push_back('\0');
  return true;
}

std::wstring DateText(const mbedtls_x509_time& time) {
  wchar_t text[32];
  // Formats the date as year-month-day, for example 2030-01-05 from year 2030, mon 1, day 5; the
  // buffer of 32 bounds the output.
  std::swprintf(text, 32, L"%04d-%02d-%02d", time.year, time.mon, time.day);
  return text;
}

}  // namespace

// entropy is initialised before random, which is seeded from it, and the destructor frees in the
// reverse order. config keeps pointers to chain, key, client_ca and random, so all of them live
// exactly as long as the State.
struct TlsCredentials::State {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context random;
  mbedtls_x509_crt chain;
  mbedtls_x509_crt client_ca;
  mbedtls_pk_context key;
  mbedtls_ssl_config config;
  bool client_certificates = false;
  bool tls13_only = false;

  State() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&random);
    mbedtls_x509_crt_init(&chain);
    mbedtls_x509_crt_init(&client_ca);
    mbedtls_pk_init(&key);
    mbedtls_ssl_config_init(&config);
  }
  ~State() {
    mbedtls_ssl_config_free(&config);
    mbedtls_pk_free(&key);
    mbedtls_x509_crt_free(&client_ca);
    mbedtls_x509_crt_free(&chain);
    mbedtls_ctr_drbg_free(&random);
    mbedtls_entropy_free(&entropy);
  }

  // Parsing appends to chain, with the file's first certificate as its head, so the date checks
  // below look at that first certificate only. An expired or not-yet-valid certificate is only a
  // warning, and loading goes on.
  bool LoadCertificate(const std::wstring& path, TlsLoad& load) {
    std::string pem;
    if (!ReadPem(path, pem, load.error)) return false;
    int result = mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(pem.data()),
                                        pem.size());
    if (result != 0) {
      load.error = L"no certificate in " + path + L": " + LibraryError(result);
      return false;
    }
    if (mbedtls_x509_time_is_past(&chain.valid_to)) {
      load.warnings.push_back(L"the certificate in " + path + L" expired on " +
                              DateText(chain.valid_to));
    }
    if (mbedtls_x509_time_is_future(&chain.valid_from)) {
      load.warnings.push_back(L"the certificate in " + path + L" is valid only from " +
                              DateText(chain.valid_from));
    }
    return true;
  }

  // Must follow LoadCertificate and PrepareLibrary, since the pair check compares against chain.pk
  // and uses the seeded generator. The PEM text is zeroized right after parsing, whether or not
  // parsing succeeded. Only RSA and EC keys pass the type check.
  bool LoadKey(const std::wstring& path, TlsLoad& load) {
    std::string pem;
    if (!ReadPem(path, pem, load.error)) return false;
    int result = library::ParseKey(key, reinterpret_cast<const unsigned char*>(pem.data()),
                                   pem.size(), random);
    mbedtls_platform_zeroize(pem.data(), pem.size());
    if (result != 0) {
      load.error = L"no usable private key in " + path + L": " + LibraryError(result);
      return false;
    }
    const mbedtls_pk_type_t type = mbedtls_pk_get_type(&key);
    if (type != MBEDTLS_PK_RSA && type != MBEDTLS_PK_ECKEY) {
      load.error = L"the key in " + path + L" is neither RSA nor EC";
      return false;
    }
    // Also computes an EC key's tables once, before threads share the key.
    if (!library::KeysPair(chain.pk, key, random)) {
      load.error = L"the key in " + path + L" does not belong to the certificate";
      return false;
    }
    return true;
  }

  // Parses into client_ca and sets client_certificates, which makes Configure require client
  // certificates for a server.
  bool LoadClientCa(const std::wstring& path, TlsLoad& load) {
    std::string pem;
    if (!ReadPem(path, pem, load.error)) return false;
    int result = mbedtls_x509_crt_parse(
        &client_ca, reinterpret_cast<const unsigned char*>(pem.data()), pem.size());
    if (result != 0) {
      load.error = L"no CA certificate in " + path + L": " + LibraryError(result);
      return false;
    }
    client_certificates = true;
    return true;
  }

  // The library's own set-up and the random generator, which the key's
  // check already uses.
  bool PrepareLibrary(TlsLoad& load) {
    // The personalization bytes are passed without their NUL, using sizeof - 1. Prepare runs
    // before seeding, and seeding is skipped when it fails.
    static const char kPersonal[] = "KelvaneHTTPAgent TLS";
    int result = library::Prepare();
    if (result == 0) {
      result = mbedtls_ctr_drbg_seed(&random, mbedtls_entropy_func, &entropy,
                                     reinterpret_cast<const unsigned char*>(kPersonal),
                                     sizeof kPersonal - 1);
    }
    if (result != 0) load.error = L"TLS cannot be set up: " + LibraryError(result);
    return result == 0;
  }

  // Client side: a certificate and key are attached only when the caller has loaded both.
  // client_ca here holds the broker's CA, and the required check makes the handshake fail unless
  // the server's certificate chains to it.
  bool ConfigureClient(TlsLoad& load, bool own_certificate) {
    int result = mbedtls_ssl_config_defaults(
        &config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (result == 0 && own_certificate) result = mbedtls_ssl_conf_own_cert(&config, &chain, &key);
    if (result != 0) {
      load.error = L"TLS cannot be set up: " + LibraryError(result);
      return false;
    }
    mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &random);
    library::OfferModernTls(config, false);
    mbedtls_ssl_conf_renegotiation(&config, MBEDTLS_SSL_RENEGOTIATION_DISABLED);
    mbedtls_ssl_conf_ca_chain(&config, &client_ca, nullptr);
    mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_REQUIRED);
    return true;
  }

  // Server side: with a client CA, a client whose certificate does not chain to it fails the
  // handshake; without one, no client certificate is asked for.
  bool Configure(TlsLoad& load) {
    int result = mbedtls_ssl_config_defaults(
        &config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (result == 0) result = mbedtls_ssl_conf_own_cert(&config, &chain, &key);
    if (result != 0) {
      load.error = L"TLS cannot be set up: " + LibraryError(result);
      return false;
    }
    mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &random);
    library::OfferModernTls(config, tls13_only);
    mbedtls_ssl_conf_renegotiation(&config, MBEDTLS_SSL_RENEGOTIATION_DISABLED);
    if (client_certificates) {
      mbedtls_ssl_conf_ca_chain(&config, &client_ca, nullptr);
      mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_REQUIRED);
    } else {
      mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_NONE);
    }
    return true;
  }
};

// Forwards the library's build-time answer.
bool OffersTls13() { return library::OffersTls13(); }

// Private: only Load and LoadClient create credentials, and they must fill State before handing it
// out.
TlsCredentials::TlsCredentials() : state_(std::make_unique<State>()) {}
TlsCredentials::~TlsCredentials() = default;

TlsLoad TlsCredentials::Load(const TlsFiles& files) {
  TlsLoad load;
  // MinVersion is checked before any file is read. Empty or "1.2" means a TLS 1.2 minimum, and
  // "1.3" means TLS 1.3 only, refused when the library lacks 1.3. Any other text, such as "1.1",
  // is an error.
  const bool tls13_only = files.min_version == L"1.3";
  if (tls13_only && !library::OffersTls13()) {
    load.error = L"MinVersion=1.3: this build's TLS library offers TLS 1.2 at most";
    return load;
  }
  if (!files.min_version.empty() && files.min_version != L"1.2" && !tls13_only) {
    load.error = L"MinVersion=" + files.min_version + L" is not 1.2 or 1.3";
    return load;
  }
  if (files.cert_file.empty() || files.key_file.empty()) {
    load.error = L"[TLS] needs both CertFile and KeyFile";
    return load;
  }
  // Built with new and not make_shared, because the constructor is private.
  std::shared_ptr<TlsCredentials> made(new TlsCredentials());
  State& state = *made->state_;
  state.tls13_only = tls13_only;
  // The order matters: the seeded generator is needed by LoadKey, the certificate must be parsed
  // before the key is paired with it, and Configure comes last because it points config at the
  // loaded chain and key. A client CA file is loaded only when one is named.
  if (!state.PrepareLibrary(load) || !state.LoadCertificate(files.cert_file, load) ||
      !state.LoadKey(files.key_file, load) ||
      (!files.client_ca_file.empty() && !state.LoadClientCa(files.client_ca_file, load)) ||
      !state.Configure(load)) {
    return load;
  }
  load.credentials = std::move(made);
  return load;
}

TlsLoad TlsCredentials::LoadClient(const TlsClientFiles& files) {
  TlsLoad load;
  if (files.ca_file.empty()) {
    load.error = L"TLS to the broker needs CAFile, the CA that signed its certificate";
    return load;
  }
  // Giving only one of CertFile or KeyFile is an error; for example, a certificate without a key
  // stops here before any file is read.
  const bool own = !files.cert_file.empty() || !files.key_file.empty();
  if (own && (files.cert_file.empty() || files.key_file.empty())) {
    load.error = L"a client certificate needs both CertFile and KeyFile";
    return load;
  }
  std::shared_ptr<TlsCredentials> made(new TlsCredentials());
  // The broker's CA is loaded before the optional certificate and key, and ConfigureClient comes
  // last, after everything it points at has been loaded.
  State& state = *made->state_;
  // The trust anchors are kept where a server keeps its clients' CA.
  if (!state.PrepareLibrary(load) || !state.LoadClientCa(files.ca_file, load) ||
      (own &&
       (!state.LoadCertificate(files.cert_file, load) || !state.LoadKey(files.key_file, load))) ||
      !state.ConfigureClient(load, own)) {
    return load;
  }
  load.credentials = std::move(made);
  return load;
}

// True when a client CA file was loaded.
bool TlsCredentials::AsksForClientCertificate() const { return state_->client_certificates; }

// Returned as void* so the header needs no mbedTLS types; the pointer is valid only while these
// credentials live.
const void* TlsCredentials::Config() const { return &state_->config; }

}  // namespace tls

// The CA certificate bundle of the online library's HTTP client: the
// launcher's own bundle file is made the CA file of the hosts it names.
#pragma once

#include <stddef.h>

// The bundle's default name, relative to the current folder.
constexpr const char *CA_BUNDLE_FILE = "ca-bundle.crt";
// Sets `ca_file` (default CA_BUNDLE_FILE) as the CA file of every host of
// `hosts` (null: the download service's package hosts). False, and no host
// changed, when the file does not exist. Any thread.
bool find_ca_bundle(const char *const *hosts, size_t count, const char *ca_file = nullptr);
// For an "https" URL (scheme in any case): the bundle (default
// CA_BUNDLE_FILE) becomes the CA file of the URL's host, the first time the
// host is seen; other URLs change nothing. Any thread.
void prepare_https_ca(const char *url, const char *ca_file = nullptr);

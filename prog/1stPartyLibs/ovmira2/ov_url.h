// URL text surgery on UTF-8 strings without parsing a URL into parts: each
// helper finds what it needs by a few fixed rules (the first "://", the first
// '/', the first ':'), so the same call works on a full URL, a bare host with
// a path and a host with a port.
//
// The host span runs from just after the first "://" (0 without one) to the
// first ':' when that comes before the first '/', else to that '/', else to
// the end. User information before the host is not recognised.
#pragma once

#include <string>

std::string &ov_url_append_path(std::string &url, const std::string &piece);
// `parameter` is appended as it stands ("name=value", encoded by the caller).
std::string &ov_url_append_query(std::string &url, const std::string &parameter);
std::string &ov_url_replace_host(std::string &url, const std::string &host);
// Replaces everything up to the first "://" or puts the scheme in front.
std::string &ov_url_set_scheme(std::string &url, const std::string &scheme);

std::string ov_url_join(const std::string &first, const std::string &second);
std::string ov_url_host(const std::string &url);
// The text before the first ':' (the host of "host:port").
std::string ov_url_scheme(const std::string &url);
std::string ov_url_scheme_and_host(const std::string &url);
// From the first '/' after the host's start to the end, query included.
std::string ov_url_path(const std::string &url);
// Both -1 for an empty URL.
void ov_url_host_span(const std::string &url, int &start, int &end);
// Letters, digits and '.' stay, a blank becomes '+', every other byte "%xx".
std::string ov_url_encode(const std::string &text);
